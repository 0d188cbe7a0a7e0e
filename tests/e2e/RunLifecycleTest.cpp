#include "e2e/E2eSupport.h"

#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace E2e;
using TestSupport::BruteForceCounter;

bool HoldsPrivateTempDir(const fs::path& dir) {
    for (const auto& name : DirEntries(dir))
        if (name.rfind("varnok-tmp.", 0) == 0) return true;
    return false;
}

std::vector<std::string> PartFiles(const fs::path& dir) {
    std::vector<std::string> parts;
    for (const auto& name : DirEntries(dir))
        if (name.find(".part.") != std::string::npos) parts.push_back(name);
    return parts;
}

// A failure while counting (a malformed record in the second file) ends the run with one line naming the
// file and exit status 1, leaves no temporary file anywhere and leaves the outputs of an earlier run as
// they were.
TEST(RunLifecycleTest, FailureLeavesNoTemporaryFileAndKeepsEarlierOutputs) {
    WorkDir dir("fail");
    fs::create_directories(dir.path / "tmp");
    TestSupport::ReadSimulator sim(3);
    WriteText(dir / "good.fq", FastqText(sim.Reads(sim.RandomBases(5000), 300, 100, 0.0)));
    WriteText(dir / "bad.fq", "@r1\nACGTACGTACGTACGTACGTACGTACGT\n+\nIIII\n");
    WriteText(dir / "run_25.cbt", "earlier table");
    WriteText(dir / "run_25_stats.txt", "earlier statistics");
    RunResult result = RunVarnok({dir / "run", dir / "good.fq", dir / "bad.fq", "-k", "25", "-t", "4",
                                  "-text", dir / "run.txt", "-tmp", dir / "tmp"},
                                 dir);
    EXPECT_EQ(result.status, 1) << result.output;
    auto lines = Lines(result.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("bad.fq"), std::string::npos) << result.output;
    EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
    EXPECT_TRUE(PartFiles(dir.path).empty());
    EXPECT_EQ(ReadFile(dir / "run_25.cbt"), "earlier table");
    EXPECT_EQ(ReadFile(dir / "run_25_stats.txt"), "earlier statistics");
    EXPECT_FALSE(fs::exists(dir / "run.txt"));
}

// SIGINT and SIGTERM in the middle of counting: the private temporary directory and every half-written
// output go, earlier outputs stay, and the exit status tells which signal it was.
TEST(RunLifecycleTest, InterruptRemovesTemporaryFiles) {
    WorkDir dir("interrupt");
    TestSupport::ReadSimulator sim(4);
    const std::string genome = sim.RandomBases(2000000);
    {
        std::ofstream out(dir / "big.fq");
        for (int batch = 0; batch < 40; ++batch)
            out << FastqText(sim.Reads(genome, 10000, 150, 0.01));
    }
    for (auto [signalNo, expected] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signalNo);
        fs::create_directories(dir.path / "tmp");
        WriteText(dir / "run_25.cbt", "earlier table");
        pid_t pid =
            Start({VARNOK_BINARY, dir / "run", dir / "big.fq", "-k", "25", "-t", "1", "-tmp", dir / "tmp"},
                  dir / "console.txt");
        ASSERT_GT(pid, 0);
        int status = 0;
        while (!HoldsPrivateTempDir(dir.path / "tmp") && ::waitpid(pid, &status, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::kill(pid, signalNo);
        EXPECT_EQ(Wait(pid), expected) << ReadFile(dir / "console.txt");
        EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
        EXPECT_TRUE(PartFiles(dir.path).empty());
        EXPECT_EQ(ReadFile(dir / "run_25.cbt"), "earlier table");
    }
}

// An output directory where nothing can be created stops the run before any counting, for the count table
// and for the text export alike; nothing is left in the temporary directory.
TEST(RunLifecycleTest, UnwritableOutputDirectoryFailsBeforeCounting) {
    WorkDir dir("unwritable");
    fs::create_directories(dir.path / "tmp");
    TestSupport::ReadSimulator sim(5);
    WriteText(dir / "reads.fq", FastqText(sim.Reads(sim.RandomBases(5000), 100, 100, 0.0)));
    const std::vector<std::vector<std::string>> runs = {
        {"/proc/run", dir / "reads.fq"},
        {dir / "run", dir / "reads.fq", "-text", "/proc/run.txt"},
        {dir / "run", dir / "reads.fq", "-histo", "/proc/run.histo"},
    };
    for (auto args : runs) {
        args.insert(args.end(), {"-k", "25", "-tmp", dir / "tmp"});
        RunResult result = RunVarnok(args, dir);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find("/proc"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("Counting"), std::string::npos) << result.output;
        EXPECT_EQ(Lines(result.output).size(), 1u) << result.output;
        EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
        EXPECT_FALSE(fs::exists(dir / "run_25.cbt"));
    }
}

// The same output name twice: the second run's count table, text and statistics replace the first's, with
// the permissions of a plain create.
TEST(RunLifecycleTest, RerunReplacesTheOutputs) {
    WorkDir dir("rerun");
    TestSupport::ReadSimulator sim(6);
    const std::string genome = sim.RandomBases(10000);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto reads = sim.Reads(genome, 400 + 300 * run, 90, 0.01);
        WriteText(dir / "reads.fa", FastaText(reads));
        RunResult result = RunVarnok({dir / "run.CBT", dir / "reads.fa", "-k", "19", "-text", dir / "run.txt",
                                      "-tf", run == 0 ? "pairs" : "summed", "-tmp", dir.path.string()},
                                     dir);
        ASSERT_EQ(result.status, 0) << result.output;
        const auto counts = BruteForceCounter::Count(reads, 19, true);
        int32_t k = 0;
        EXPECT_EQ(ReadCbt(dir / "run_19.cbt", k), ExpectedCbt(counts, 1));
        EXPECT_EQ(ReadFile(dir / "run.txt"), ExpectedText(counts, 1, run == 0 ? "pairs" : "summed"));
        EXPECT_NE(ReadFile(dir / "run_19_stats.txt").find(run == 0 ? "-tf pairs" : "-tf summed"),
                  std::string::npos);
        for (const char* name : {"run_19.cbt", "run_19_stats.txt", "run.txt"}) {
            struct stat st {};
            ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << name;
        }
        EXPECT_TRUE(PartFiles(dir.path).empty());
        EXPECT_FALSE(HoldsPrivateTempDir(dir.path));
    }
}

} // namespace

namespace {

using namespace E2e;

// Checks that need no counting stop before it: a text export that would overwrite the run's own count
// table or statistics file. A read file of no known format is skipped with a warning naming it.
TEST(RunLifecycleTest, ClashingTextPathStopsAndUnknownFormatIsSkipped) {
    WorkDir dir("checks");
    TestSupport::ReadSimulator sim(8);
    auto reads = sim.Reads(sim.RandomBases(3000), 200, 80, 0.01);
    WriteText(dir / "reads.fq", FastqText(reads));
    WriteText(dir / "notes.txt", "not reads\n");
    for (const char* clash : {"run_21.cbt", "run_21_stats.txt"}) {
        RunResult result = RunVarnok({dir / "run", dir / "reads.fq", "-k", "21", "-text", dir / clash}, dir);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(result.output.find("Counting"), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(dir / "run_21.cbt"));
    }
    RunResult result = RunVarnok(
        {dir / "run", dir / "notes.txt", dir / "reads.fq", "-k", "21", "-tmp", dir.path.string()}, dir);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("notes.txt"), std::string::npos) << result.output;
    int32_t k = 0;
    EXPECT_EQ(ReadCbt(dir / "run_21.cbt", k),
              ExpectedCbt(TestSupport::BruteForceCounter::Count(reads, 21, true), 1));
}

} // namespace
