#include "common/Sanitizers.h"
#include "e2e/E2eSupport.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace E2e;

bool HasPrivateTempDir(const fs::path& dir) {
    for (const auto& name : DirEntries(dir))
        if (name.rfind("varnok-tmp.", 0) == 0) return true;
    return false;
}

// The table size is a hint to the counting core, whatever its magnitude: a run given 10^17, 2^64 / 5 or
// 2 * 10^12 counts as one without it, byte for byte, and leaves no temporary directory.
TEST(QaEndToEndTest, AnyTableSizeIsAHintThatChangesNoCount) {
    WorkDir dir("hugesize");
    fs::create_directories(dir.path / "tmp");
    WriteText(dir / "reads.fq", FastqText({"ACGTACGTACGTACGTACGTACGTACGTACGTAAAA", "TTTTACGTACGTACGTACGTACGTACGTACGTC"}));
    for (const bool canonical : {true, false}) {
        const std::string table = canonical ? "_25.cbt" : "_25.ncbt";
        std::vector<std::string> plain = {dir / "out/plain", dir / "reads.fq", "-k", "25", "-tmp", dir / "tmp"};
        if (!canonical) plain.push_back("-noncanonical");
        ASSERT_EQ(RunVarnok(plain, dir).status, 0);
        for (const std::string size : {"100000000000000000", "3689348814741910323", "2000000000000"}) {
            std::vector<std::string> args = {dir / "out/run", dir / "reads.fq", "-k", "25", "-size", size,
                                             "-tmp",          dir / "tmp"};
            if (!canonical) args.push_back("-noncanonical");
            SCOPED_TRACE(size + (canonical ? "" : " -noncanonical"));
            RunResult result = RunVarnok(args, dir);
            EXPECT_EQ(result.status, 0) << result.output;
            EXPECT_EQ(ReadFile(dir / ("out/run" + table)), ReadFile(dir / ("out/plain" + table)));
            EXPECT_FALSE(HasPrivateTempDir(dir.path / "tmp"));
        }
    }
}

// A FASTA record of more than 2^31 - 1 characters is counted like any other: it goes through the counting
// threads in windows, never held whole, so no record length limit remains. The file is sparse (NUL lines of
// 64 KiB, only the line feeds written, then a line of bases), so it takes little disk; the run still reads
// its 2 GB. Every NUL is a k-mer position skipped; the bases at the end are counted.
TEST(QaEndToEndTest, FastaRecordLongerThanTheLongestSequenceIsCounted) {
    // Over 2^31 bases through the real binary: a length test with nothing for ThreadSanitizer to find that
    // the windows' concurrency tests do not already cover, and fifty seconds under it.
    if (TestSupport::underThreadSanitizer) GTEST_SKIP() << "a length test; run in the other builds";
    WorkDir dir("longrecord");
    fs::create_directories(dir.path / "tmp");
    const std::string readsFN = dir / "chromosome.fa";
    constexpr int64_t lineLength = 65536;
    const int64_t noOfLines = ((int64_t{1} << 31) + 4 * lineLength) / lineLength;
    const std::string bases = "ACGTACAA";
    {
        const int fd = ::open(readsFN.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string header = ">chr1\n";
        ASSERT_EQ(::write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
        for (int64_t line = 1; line <= noOfLines; ++line)
            ASSERT_EQ(::pwrite(fd, "\n", 1, static_cast<off_t>(header.size() + line * lineLength - 1)), 1);
        const std::string last = bases + "\n";
        ASSERT_EQ(::pwrite(fd, last.data(), last.size(),
                           static_cast<off_t>(header.size() + noOfLines * lineLength)),
                  static_cast<ssize_t>(last.size()));
        ::close(fd);
    }
    RunResult result = RunVarnok({dir / "run", readsFN, "-k", "1", "-t", "3", "-tmp", dir / "tmp"}, dir);
    ASSERT_EQ(result.status, 0) << result.output;
    const int64_t nuls = noOfLines * (lineLength - 1);
    const auto stats = Lines(ReadFile(dir / "run_1_stats.txt"));
    const auto has = [&](const std::string& line) {
        return std::find(stats.begin(), stats.end(), line) != stats.end();
    };
    EXPECT_TRUE(has("1 reads"));
    EXPECT_TRUE(has(std::to_string(nuls + 8 + 1) + " k-mer positions tiled, plus one per tiled read"));
    EXPECT_TRUE(has(std::to_string(nuls) + " k-mer positions skipped for a non-base (such as N)"));
    EXPECT_TRUE(has("8 k-mers counted"));
    EXPECT_TRUE(has("2 distinct k-mers written"));
    int32_t k = 0;
    const std::vector<CbtEntry> table = ReadCbt(dir / "run_1.cbt", k);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].first + table[0].second, 5); // A: four A, one T
    EXPECT_EQ(table[1].first + table[1].second, 3); // C: two C, one G
    EXPECT_FALSE(HasPrivateTempDir(dir.path / "tmp"));
}

// An output name that cannot be renamed into place (empty, or naming a directory) stops the run before any
// counting with one line naming it, exit status 1, and every earlier output as it was: found only at the
// final rename, it cost the whole count and left the outputs renamed before it replaced. A count table or
// statistics file that is a FIFO or a link to a device (/dev/null) stops too: the rename would replace it
// with a plain file (the text export and the histogram are streamed to such a target instead).
TEST(QaEndToEndTest, OutputNamingADirectoryOrNothingStopsBeforeCounting) {
    WorkDir dir("outputdir");
    fs::create_directories(dir.path / "tmp");
    fs::create_directories(dir.path / "adir");
    WriteText(dir / "reads.fq", FastqText({"ACGTACGTACGTACGTACGTACGTACGTACGTAAAA"}));
    struct Case {
        std::vector<std::string> extra;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-text", dir / "adir"}, "text output " + dir / "adir" + " names a directory"},
        {{"-text", ""}, "text output file name is empty"},
        {{"-text", dir / "t.txt", "-histo", dir.path.string() + "/"},
         "histogram " + dir.path.string() + "/ names a directory"},
        {{"-text", dir / "t.txt", "-histo", dir / "nodir/"},
         "histogram " + dir / "nodir/" + " names a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        WriteText(dir / "run_25.cbt", "earlier table");
        WriteText(dir / "run_25_stats.txt", "earlier statistics");
        std::vector<std::string> args = {dir / "run", dir / "reads.fq", "-k", "25", "-tmp", dir / "tmp"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult result = RunVarnok(args, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, c.message + "\n");
        EXPECT_EQ(ReadFile(dir / "run_25.cbt"), "earlier table");
        EXPECT_EQ(ReadFile(dir / "run_25_stats.txt"), "earlier statistics");
        EXPECT_FALSE(fs::exists(dir / "t.txt"));
        for (const auto& name : DirEntries(dir.path))
            EXPECT_EQ(name.find(".part."), std::string::npos) << name;
        EXPECT_FALSE(HasPrivateTempDir(dir.path / "tmp"));
    }
    ASSERT_EQ(::mkfifo((dir / "piped_25.cbt").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir.path / "nulled_25_stats.txt");
    for (const auto& [base, message] :
         {std::pair{std::string("piped"), "count table " + dir / "piped_25.cbt" + " is not a regular file"},
          std::pair{std::string("nulled"),
                    "statistics file " + dir / "nulled_25_stats.txt" + " is not a regular file"}}) {
        RunResult result = RunVarnok({dir / base, dir / "reads.fq", "-k", "25", "-tmp", dir / "tmp"}, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, message + "\n");
        EXPECT_FALSE(HasPrivateTempDir(dir.path / "tmp"));
    }
    EXPECT_TRUE(fs::is_fifo(dir / "piped_25.cbt"));
    EXPECT_TRUE(fs::is_symlink(dir / "nulled_25_stats.txt"));
    fs::remove(dir.path / "run_25.cbt");
    fs::create_directories(dir.path / "run_25.cbt");
    RunResult result = RunVarnok({dir / "run", dir / "reads.fq", "-k", "25", "-tmp", dir / "tmp"}, dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "count table " + dir / "run_25.cbt" + " names a directory\n");
    EXPECT_EQ(ReadFile(dir / "run_25_stats.txt"), "earlier statistics");
}

// Standard output going to a reader that has gone away (varnok ... | head -1) is no reason to stop, and
// certainly not to die of SIGPIPE and leave the private temporary directory behind: the run completes.
TEST(QaEndToEndTest, ClosedStandardOutputDoesNotKillTheRun) {
    WorkDir dir("closedstdout");
    fs::create_directories(dir.path / "tmp");
    TestSupport::ReadSimulator sim(5);
    WriteText(dir / "a.fq", FastqText(sim.Reads(sim.RandomBases(20000), 2000, 100, 0.01)));
    WriteText(dir / "b.fq", FastqText(sim.Reads(sim.RandomBases(20000), 2000, 100, 0.01)));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const std::vector<std::string> argv = {VARNOK_BINARY, dir / "run", dir / "a.fq", dir / "b.fq", "-k", "25",
                                           "-t",          "2",         "-tmp",       dir / "tmp"};
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    EXPECT_EQ(Wait(pid), 0);
    EXPECT_FALSE(HasPrivateTempDir(dir.path / "tmp"));
    int32_t k = 0;
    EXPECT_FALSE(ReadCbt(dir / "run_25.cbt", k).empty());
    EXPECT_EQ(k, 25);
}

// A hang-up (the terminal or ssh session gone) in the middle of counting removes the private temporary
// directory, with its flushed tables, like SIGINT and SIGTERM do, and exits with 129.
TEST(QaEndToEndTest, HangUpRemovesTemporaryFiles) {
    WorkDir dir("hangup");
    fs::create_directories(dir.path / "tmp");
    TestSupport::ReadSimulator sim(6);
    const std::string genome = sim.RandomBases(1000000);
    {
        std::ofstream out(dir / "big.fq");
        for (int batch = 0; batch < 30; ++batch)
            out << FastqText(sim.Reads(genome, 10000, 150, 0.01));
    }
    WriteText(dir / "run_25.cbt", "earlier table");
    pid_t pid =
        Start({VARNOK_BINARY, dir / "run", dir / "big.fq", "-k", "25", "-t", "1", "-tmp", dir / "tmp"},
              dir / "console.txt");
    ASSERT_GT(pid, 0);
    int status = 0;
    while (!HasPrivateTempDir(dir.path / "tmp") && ::waitpid(pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(pid, SIGHUP);
    EXPECT_EQ(Wait(pid), 129) << ReadFile(dir / "console.txt");
    EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
    EXPECT_EQ(ReadFile(dir / "run_25.cbt"), "earlier table");
}

// Empty inputs contribute no reads and no warning, also gzipped (a gzip file of an empty text, as
// compressing an empty file gives, or one holding only empty members); a file that holds text of neither
// format is skipped with one line naming it. The run counts the rest.
TEST(QaEndToEndTest, EmptyInputsAreQuietAlsoWhenGzipped) {
    WorkDir dir("gzquiet");
    fs::create_directories(dir.path / "tmp");
    WriteText(dir / "reads.fq", FastqText({"ACGTACGTACGTACGTACGTACGTACGTACGTAAAA"}));
    WriteText(dir / "empty.fq", "");
    WriteGzip(dir / "empty.fq.gz", "");
    {
        std::string twoMembers = ReadFile(dir / "empty.fq.gz");
        WriteText(dir / "members.fq.gz", twoMembers + twoMembers);
    }
    WriteGzip(dir / "other.fq.gz", "not reads\n");
    RunResult result =
        RunVarnok({dir / "run", dir / "empty.fq.gz", dir / "reads.fq", dir / "empty.fq",
                   dir / "members.fq.gz", dir / "other.fq.gz", "-k", "25", "-tmp", dir / "tmp"},
                  dir);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("empty"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("members"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(dir / "other.fq.gz" + ": text beginning 'not reads', neither FASTA"),
              std::string::npos)
        << result.output;
    RunResult alone = RunVarnok({dir / "alone", dir / "reads.fq", "-k", "25", "-tmp", dir / "tmp"}, dir);
    EXPECT_EQ(alone.status, 0) << alone.output;
    EXPECT_EQ(ReadFile(dir / "run_25.cbt"), ReadFile(dir / "alone_25.cbt"));
    EXPECT_GT(ReadFile(dir / "run_25.cbt").size(), 4u);
}

// An interrupt while the last outputs are written leaves the outputs all earlier or all new, never the new
// count table beside the earlier statistics and text export: the renames into place and the interrupt's
// removal exclude each other.
TEST(QaEndToEndTest, InterruptAtTheEndLeavesNoMixtureOfOldAndNewOutputs) {
    WorkDir dir("interruptend");
    fs::create_directories(dir.path / "tmp");
    TestSupport::ReadSimulator sim(8);
    WriteText(dir / "reads.fq", FastqText(sim.Reads(sim.RandomBases(200000), 20000, 150, 0.01)));
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        WriteText(dir / "run_25.cbt", "earlier table");
        WriteText(dir / "run_25_stats.txt", "earlier statistics");
        WriteText(dir / "run.txt", "earlier text");
        const std::string consoleFN = dir / "console.txt";
        pid_t pid = Start({VARNOK_BINARY, dir / "run", dir / "reads.fq", "-k", "25", "-tmp", dir / "tmp",
                           "-text", dir / "run.txt"},
                          consoleFN);
        ASSERT_GT(pid, 0);
        int status = 0;
        while (ReadFile(consoleFN).find("Writing the statistics") == std::string::npos &&
               ::waitpid(pid, &status, WNOHANG) == 0) {
            ::usleep(200); // a short look each time, so that the poll leaves the cores to the run and other tests
        }
        ::kill(pid, SIGINT);
        const int exitStatus = Wait(pid);
        EXPECT_TRUE(exitStatus == 130 || exitStatus == 0 || exitStatus == -1) << exitStatus;
        const bool cbtEarlier = ReadFile(dir / "run_25.cbt") == "earlier table";
        EXPECT_EQ(ReadFile(dir / "run_25_stats.txt") == "earlier statistics", cbtEarlier);
        EXPECT_EQ(ReadFile(dir / "run.txt") == "earlier text", cbtEarlier);
        EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
        for (const auto& name : DirEntries(dir.path))
            EXPECT_EQ(name.find(".part."), std::string::npos) << name;
    }
}

} // namespace
