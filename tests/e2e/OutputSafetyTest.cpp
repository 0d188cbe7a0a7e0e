#include "e2e/E2eSupport.h"

#include <csignal>
#include <sys/file.h>
#include <thread>

namespace {

using namespace E2e;
using TestSupport::BruteForceCounter;

std::vector<std::string> SimulatedReads(uint64_t seed) {
    TestSupport::ReadSimulator sim(seed);
    return sim.Reads(sim.RandomBases(4000), 300, 90, 0.01);
}

// Starts a program with standard output the write end of pipeFds (the read end closed in it) and standard
// error going to errorFN; returns its pid.
pid_t StartWithStdout(std::vector<std::string> argv, const int pipeFds[2], const std::string& errorFN) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, errorFN.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::string ReadAllFrom(int fd) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// A run as PID 1 (the first process of a container) meets the staging files a killed earlier PID 1 left
// beside its outputs: the new run's staging names are its own, so it completes and replaces the outputs.
TEST(OutputSafetyTest, StagingFilesOfAnEarlierProcessOfTheSameIdDoNotStopTheRun) {
    WorkDir dir("staging");
    if (E2e::Run({"unshare", "--pid", "--fork", "true"}, dir / "probe.txt").status != 0)
        GTEST_SKIP() << "no new PID namespace here: " << ReadFile(dir / "probe.txt");
    const auto reads = SimulatedReads(21);
    WriteText(dir / "reads.fq", FastqText(reads));
    for (const char* name : {"run_21.cbt", "run_21_stats.txt", "run.txt"})
        for (int n = 0; n < 4; ++n)
            WriteText(dir / (std::string(name) + ".part.1." + std::to_string(n)), "left by a killed run");
    RunResult result = E2e::Run({"unshare", "--pid", "--fork", VARNOK_BINARY, dir / "run", dir / "reads.fq",
                                 "-k", "21", "-text", dir / "run.txt", "-tmp", dir.path.string()},
                                dir / "console.txt");
    ASSERT_EQ(result.status, 0) << result.output;
    const auto counts = BruteForceCounter::Count(reads, 21, true);
    int32_t k = 0;
    EXPECT_EQ(ReadCbt(dir / "run_21.cbt", k), ExpectedCbt(counts, 1));
    EXPECT_EQ(ReadFile(dir / "run.txt"), ExpectedText(counts, 1, "pairs"));
}

// The private temporary directory in dir/tmp, once its owner file is in place; empty when there is none.
std::string OwnedTempDir(const WorkDir& dir) {
    for (const auto& name : DirEntries(dir.path / "tmp"))
        if (name.rfind("varnok-tmp.", 0) == 0 && fs::exists(dir.path / "tmp" / name / "owner"))
            return (dir.path / "tmp" / name).string();
    return {};
}

// A run killed by SIGKILL leaves its temporary directory: the next run into the same -tmp names it with the
// killed process's id and its size and leaves it; a run with -tmp-clean removes it. Both count as usual.
TEST(OutputSafetyTest, TemporaryDirectoryOfAKilledRunIsReportedAndCleaned) {
    WorkDir dir("abandoned");
    fs::create_directories(dir.path / "tmp");
    TestSupport::ReadSimulator sim(22);
    const std::string genome = sim.RandomBases(2000000);
    {
        std::ofstream out(dir / "big.fq");
        for (int batch = 0; batch < 40; ++batch)
            out << FastqText(sim.Reads(genome, 10000, 150, 0.01));
    }
    pid_t pid = Start({VARNOK_BINARY, dir / "killed", dir / "big.fq", "-k", "25", "-tmp", dir / "tmp"},
                      dir / "killed.txt");
    ASSERT_GT(pid, 0);
    int status = 0;
    std::string leftDir;
    while ((leftDir = OwnedTempDir(dir)).empty() && ::waitpid(pid, &status, WNOHANG) == 0)
        ::usleep(1000);
    ASSERT_FALSE(leftDir.empty()) << ReadFile(dir / "killed.txt");
    ::kill(pid, SIGKILL);
    ASSERT_EQ(Wait(pid), 256 + SIGKILL);
    ASSERT_TRUE(fs::exists(leftDir));

    const auto reads = SimulatedReads(23);
    WriteText(dir / "reads.fq", FastqText(reads));
    RunResult result = RunVarnok({dir / "run", dir / "reads.fq", "-k", "21", "-tmp", dir / "tmp"}, dir);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string report = leftDir + ": temporary directory of an earlier run that was killed (process " +
                               std::to_string(pid) + "), ";
    EXPECT_NE(result.output.find(report), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("; -tmp-clean removes it\n"), std::string::npos) << result.output;
    EXPECT_TRUE(fs::exists(leftDir));

    result = RunVarnok({dir / "run", dir / "reads.fq", "-k", "21", "-tmp", dir / "tmp", "-tmp-clean"}, dir);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find(leftDir + ": removed the temporary directory of an earlier run"),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(leftDir));
    EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
    int32_t k = 0;
    EXPECT_EQ(ReadCbt(dir / "run_21.cbt", k), ExpectedCbt(BruteForceCounter::Count(reads, 21, true), 1));
}

// Under a file-size limit smaller than the count table, the write that passes it fails (in a temporary file
// or the count table, whichever reaches it first): one line naming the file and the cause, exit status 1, no
// temporary or staging file left, the earlier outputs as they were.
TEST(OutputSafetyTest, FileSizeLimitFailsTheRunWithOneLine) {
    WorkDir dir("fsize");
    fs::create_directories(dir.path / "tmp");
    TestSupport::ReadSimulator sim(24);
    WriteText(dir / "reads.fq", FastqText(sim.Reads(sim.RandomBases(200000), 4000, 100, 0.01)));
    WriteText(dir / "run_25.cbt", "earlier table");
    RunResult result = E2e::Run({"prlimit", "--fsize=100000", VARNOK_BINARY, dir / "run", dir / "reads.fq",
                                 "-k", "25", "-t", "2", "-tmp", dir / "tmp"},
                                dir / "console.txt");
    EXPECT_EQ(result.status, 1) << result.output;
    const auto lines = Lines(result.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(dir.path.string()), std::string::npos) << result.output;
    EXPECT_NE(lines.back().find(": write failed: File too large"), std::string::npos) << result.output;
    EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
    for (const auto& name : DirEntries(dir.path))
        EXPECT_EQ(name.find(".part."), std::string::npos) << name;
    EXPECT_EQ(ReadFile(dir / "run_25.cbt"), "earlier table");
}

// A stop that comes once every output is in place changes nothing: the run exits 0. To catch the run in
// that moment without racing it, its standard output is a one-page pipe filled beforehand so that exactly
// the lines printed before the commit fit: the first line after the commit then blocks until the test
// reads, and the signal is sent while it waits. A dry run with names of the same lengths measures those
// lines.
TEST(OutputSafetyTest, StopAfterTheOutputsAreInPlaceExitsZero) {
    WorkDir dir("committed");
    fs::create_directories(dir.path / "tmp");
    const auto reads = SimulatedReads(25);
    WriteText(dir / "reads.fq", FastqText(reads));
    const std::vector<std::string> args{dir / "runA", dir / "reads.fq", "-k", "21", "-tmp", dir / "tmp"};
    RunResult dry = RunVarnok(args, dir);
    ASSERT_EQ(dry.status, 0) << dry.output;
    const size_t statsLine = dry.output.find("Writing the statistics to ");
    ASSERT_NE(statsLine, std::string::npos) << dry.output;
    const size_t beforeCommit = dry.output.find('\n', statsLine) + 1;

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_GT(::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096), 0);
    const int capacity = ::fcntl(pipeFds[1], F_GETPIPE_SZ);
    ASSERT_GT(static_cast<size_t>(capacity), beforeCommit);
    const std::string filler(static_cast<size_t>(capacity) - beforeCommit, '#');
    ASSERT_EQ(::write(pipeFds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));

    const pid_t pid =
        StartWithStdout({VARNOK_BINARY, dir / "runB", dir / "reads.fq", "-k", "21", "-tmp", dir / "tmp"},
                        pipeFds, dir / "stderr.txt");
    ASSERT_GT(pid, 0);
    ::close(pipeFds[1]);

    // The statistics file is renamed last, under the lock the signal watcher takes before it acts.
    int status = 0;
    bool exitedEarly = false;
    while (!fs::exists(dir / "runB_21_stats.txt"))
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exitedEarly = true;
            break;
        }
    ASSERT_FALSE(exitedEarly) << ReadFile(dir / "stderr.txt");
    ::kill(pid, SIGTERM);
    const std::string console = ReadAllFrom(pipeFds[0]);
    ::close(pipeFds[0]);
    EXPECT_EQ(Wait(pid), 0) << console << ReadFile(dir / "stderr.txt");
    ASSERT_GE(console.size(), filler.size());
    const std::string printed = console.substr(filler.size());
    std::string expected = dry.output.substr(0, beforeCommit);
    expected.replace(expected.find("runA_21_stats"), 4, "runB");
    EXPECT_EQ(printed.substr(0, beforeCommit), expected) << printed;
    EXPECT_NE(printed.find("Total time: "), std::string::npos) << printed;
    int32_t k = 0;
    EXPECT_EQ(ReadCbt(dir / "runB_21.cbt", k), ExpectedCbt(BruteForceCounter::Count(reads, 21, true), 1));
    EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
}

// While another run holds the lock beside the outputs (the test holds it, as a run would), a run into the
// same output base stops at once with one line naming the lock and the holder, before counting, and leaves
// the outputs of the holder alone. A lock file nobody holds (left by a killed run) does not stop a run,
// and no lock file is left after a run.
TEST(OutputSafetyTest, SecondRunIntoTheSameOutputsStopsAtOnce) {
    WorkDir dir("lock");
    const auto reads = SimulatedReads(26);
    WriteText(dir / "reads.fq", FastqText(reads));
    WriteText(dir / "run_21.cbt", "the other run's table");
    const std::string lockFN = dir / "run.varnok.lock";
    {
        const int fd = ::open(lockFN.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        ASSERT_EQ(::write(fd, "4242\n", 5), 5);
        RunResult result = RunVarnok(
            {dir / "run", dir / "reads.fq", "-k", "21", "-text", dir / "run.txt", "-tmp", dir.path.string()},
            dir);
        ::close(fd);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(result.output,
                  lockFN + ": another run (process 4242) is writing outputs of this name; wait for it "
                           "to end or choose another output name\n");
        EXPECT_EQ(ReadFile(dir / "run_21.cbt"), "the other run's table");
        EXPECT_FALSE(fs::exists(dir / "run.txt"));
    }
    ASSERT_TRUE(fs::exists(lockFN)); // the test's own, no longer locked: as a killed run leaves it
    RunResult result = RunVarnok({dir / "run", dir / "reads.fq", "-k", "21", "-tmp", dir.path.string()}, dir);
    ASSERT_EQ(result.status, 0) << result.output;
    int32_t k = 0;
    EXPECT_EQ(ReadCbt(dir / "run_21.cbt", k), ExpectedCbt(BruteForceCounter::Count(reads, 21, true), 1));
    EXPECT_FALSE(fs::exists(lockFN));
}

// A run that fails leaves no output directory it made; one that succeeds keeps it. An output base that is
// empty after its directory is refused rather than writing "_21.cbt" there.
TEST(OutputSafetyTest, FailedRunRemovesTheOutputDirectoryItMade) {
    WorkDir dir("outdir");
    WriteText(dir / "bad.fq", "@r1\nACGTACGTACGTACGTACGTACGTACGT\n+\nIIII\n");
    RunResult result =
        RunVarnok({dir / "new/deeper/run", dir / "bad.fq", "-k", "21", "-tmp", dir.path.string()}, dir);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("bad.fq"), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(dir / "new")) << result.output;

    const auto reads = SimulatedReads(27);
    WriteText(dir / "reads.fq", FastqText(reads));
    result =
        RunVarnok({dir / "new/deeper/run", dir / "reads.fq", "-k", "21", "-tmp", dir.path.string()}, dir);
    ASSERT_EQ(result.status, 0) << result.output;
    int32_t k = 0;
    EXPECT_EQ(ReadCbt(dir / "new/deeper/run_21.cbt", k),
              ExpectedCbt(BruteForceCounter::Count(reads, 21, true), 1));
    EXPECT_EQ(DirEntries(dir.path / "new/deeper").size(), 2u); // the table and the statistics, no lock

    fs::create_directories(dir.path / "empty");
    result = RunVarnok({dir / "empty/", dir / "reads.fq", "-k", "21", "-tmp", dir.path.string()}, dir);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(result.output, "empty output name: " + dir / "empty/" + "\n");
    EXPECT_TRUE(DirEntries(dir.path / "empty").empty());
}

// Bad values the command line refuses, each with one line ending in a line feed that names the value.
TEST(OutputSafetyTest, BadValuesAreRefusedWithOneLine) {
    WorkDir dir("values");
    WriteText(dir / "reads.fq", FastqText(SimulatedReads(28)));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-k", "21", "-min", "0"}, "minimum count must be at least 1: 0\n"},
        {{"-k", "21", "-m", "-1"}, "minimum count must be at least 1: -1\n"},
        {{"-k", "21", "-size", "-5"}, "table size must be at least 0: -5\n"},
        {{"-k", "64"}, "k-mer length must be at most 63: 64\n"},
        {{"-k", "21", "-textformat", "summed"}, "-textformat needs a -text file before it\n"},
    };
    for (const auto& [options, message] : cases) {
        std::vector<std::string> args{dir / "run", dir / "reads.fq"};
        args.insert(args.end(), options.begin(), options.end());
        RunResult result = RunVarnok(args, dir);
        EXPECT_EQ(result.status, 1) << options.back();
        EXPECT_EQ(result.output, message);
        EXPECT_FALSE(fs::exists(dir / "run_21.cbt"));
    }
}

// A run whose address space is too small for the tables it plans from its budget (-size not given) says
// so without pointing at -size, which it did not use.
TEST(OutputSafetyTest, OutOfMemoryWithoutSizeDoesNotBlameSize) {
    WorkDir dir("oom");
    TestSupport::ReadSimulator sim(29);
    WriteText(dir / "reads.fq", FastqText(sim.Reads(sim.RandomBases(2000000), 30000, 150, 0.01)));
    RunResult result = E2e::Run({"prlimit", "--as=80000000", VARNOK_BINARY, dir / "run", dir / "reads.fq",
                                 "-k", "25", "-t", "2", "-tmp", dir.path.string()},
                                dir / "console.txt");
    const auto lines = Lines(result.output);
    if (result.status != 1 || lines.empty() || lines.back().rfind("out of memory", 0) != 0)
        GTEST_SKIP() << "the limit did not end in an allocation failure here (a sanitizer build?): "
                     << result.output;
    EXPECT_EQ(lines.back().find("-size"), std::string::npos) << result.output;
    EXPECT_NE(lines.back().find("-mem"), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(dir / "run_25.cbt"));
}

// The text export (and the histogram) named as standard output, or as a FIFO, is streamed to it: the
// reader gets exactly the export, nothing is staged beside /dev, and the console lines go to standard error
// while standard output carries the export.
TEST(OutputSafetyTest, TextExportStreamsToStandardOutputAndToAFifo) {
    WorkDir dir("stream");
    const auto reads = SimulatedReads(30);
    WriteText(dir / "reads.fq", FastqText(reads));
    const auto counts = BruteForceCounter::Count(reads, 21, true);
    const std::string expected = ExpectedText(counts, 1, "summed");

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t pid = StartWithStdout({VARNOK_BINARY, dir / "run", dir / "reads.fq", "-k", "21", "-text",
                                 "/dev/stdout", "-tf", "summed", "-tmp", dir.path.string()},
                                pipeFds, dir / "stderr.txt");
    ASSERT_GT(pid, 0);
    ::close(pipeFds[1]);
    const std::string streamed = ReadAllFrom(pipeFds[0]);
    ::close(pipeFds[0]);
    ASSERT_EQ(Wait(pid), 0) << ReadFile(dir / "stderr.txt");
    EXPECT_EQ(streamed, expected);
    EXPECT_NE(ReadFile(dir / "stderr.txt").find("Writing the text export to /dev/stdout\n"),
              std::string::npos);
    int32_t k = 0;
    EXPECT_EQ(ReadCbt(dir / "run_21.cbt", k), ExpectedCbt(counts, 1));

    const std::string fifo = dir / "export.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string fromFifo;
    std::thread reader([&] { fromFifo = ReadFile(fifo); });
    RunResult result = RunVarnok({dir / "run2", dir / "reads.fq", "-k", "21", "-text", fifo, "-tf", "summed",
                                  "-tmp", dir.path.string()},
                                 dir);
    reader.join();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(fromFifo, expected);
    EXPECT_NE(result.output.find("Writing the text export to " + fifo), std::string::npos) << result.output;
    for (const auto& name : DirEntries(dir.path))
        EXPECT_EQ(name.find(".part."), std::string::npos) << name;
}

} // namespace

namespace {

// A reader of the text export that leaves (varnok ... -text /dev/stdout | head -1) ends only the export: the
// run completes, keeps its table, histogram and statistics, and exits 0, whether the reader left before the
// first line (a pipe with no reader at all) or after one line, as head does.
TEST(OutputSafetyTest, TextReaderThatLeavesEndsOnlyTheExport) {
    WorkDir dir("reader-leaves");
    TestSupport::ReadSimulator sim(31);
    // Some megabytes of text, many times a pipe's buffer, so that head leaves before the export ends.
    const auto reads = sim.Reads(sim.RandomBases(100000), 4000, 100, 0.01);
    WriteText(dir / "reads.fq", FastqText(reads));
    const auto counts = BruteForceCounter::Count(reads, 25, true);
    RunResult whole = RunVarnok({dir / "whole", dir / "reads.fq", "-k", "25", "-quiet", "-histo",
                                 dir / "whole.histo", "-tmp", dir.path.string()},
                                dir);
    ASSERT_EQ(whole.status, 0) << whole.output;

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid =
        StartWithStdout({VARNOK_BINARY, dir / "gone", dir / "reads.fq", "-k", "25", "-text", "/dev/stdout",
                         "-quiet", "-histo", dir / "gone.histo", "-tmp", dir.path.string()},
                        pipeFds, dir / "stderr.txt");
    ASSERT_GT(pid, 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    EXPECT_EQ(Wait(pid), 0) << ReadFile(dir / "stderr.txt");
    EXPECT_EQ(ReadFile(dir / "stderr.txt"), "");

    const std::string pipeline = "set -o pipefail; '" + std::string(VARNOK_BINARY) + "' '" + (dir / "head") +
                                 "' '" + (dir / "reads.fq") + "' -k 25 -text /dev/stdout -quiet -histo '" +
                                 (dir / "head.histo") + "' -tmp '" + dir.path.string() + "' | head -1";
    const RunResult head = E2e::Run({"bash", "-c", pipeline}, dir / "head.txt");
    EXPECT_EQ(head.status, 0) << head.output;
    EXPECT_EQ(Lines(head.output).size(), 1u) << head.output.substr(0, 1000);

    int32_t k = 0;
    for (const std::string run : {"gone", "head"}) {
        SCOPED_TRACE(run);
        EXPECT_EQ(ReadCbt(dir / (run + "_25.cbt"), k), ExpectedCbt(counts, 1));
        EXPECT_EQ(ReadFile(dir / (run + ".histo")), ReadFile(dir / "whole.histo"));
        EXPECT_TRUE(fs::is_regular_file(dir / (run + "_25_stats.txt")));
    }
    for (const auto& name : DirEntries(dir.path))
        EXPECT_EQ(name.find(".part."), std::string::npos) << name;
}

} // namespace
