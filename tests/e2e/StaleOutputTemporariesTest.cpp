#include "common/Sanitizers.h"
#include "e2e/E2eSupport.h"

#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

using namespace E2e;
using TestSupport::BruteForceCounter;

// The names in dir that begin with prefix, sorted.
std::vector<std::string> NamesStartingWith(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& name : DirEntries(dir))
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// A run killed by SIGKILL during the text export leaves the temporary files of its count table and of its
// text beside them. The next run writing the same outputs names each with its size and leaves it; with
// -tmp-clean it removes them. A temporary of the same kind that a live writer holds (here the test itself
// holds its lock) is neither reported nor removed, and a FIFO of such a name is passed over without
// waiting.
TEST(StaleOutputTemporariesTest, TemporariesOfAKilledRunAreReportedAndCleaned) {
    WorkDir dir("stale-parts");
    fs::create_directories(dir.path / "tmp");
    TestSupport::ReadSimulator sim(71);
    const std::string genome = sim.RandomBases(2000000);
    {
        std::ofstream out(dir / "big.fq");
        // Enough for the text export to take a while; a sanitized run is many times slower.
        const int noBatches = TestSupport::underSanitizer ? 8 : 30;
        for (int batch = 0; batch < noBatches; ++batch)
            out << FastqText(sim.Reads(genome, 10000, 150, 0.01));
    }
    const pid_t pid = Start({VARNOK_BINARY, dir / "run", dir / "big.fq", "-k", "25", "-t", "2", "-tmp",
                             dir / "tmp", "-text", dir / "run.txt"},
                            dir / "killed.txt");
    ASSERT_GT(pid, 0);
    int status = 0;
    while (NamesStartingWith(dir.path, "run.txt.part.").empty() && ::waitpid(pid, &status, WNOHANG) == 0)
        ::usleep(500);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_EQ(Wait(pid), 256 + SIGKILL) << ReadFile(dir / "killed.txt");
    std::vector<std::string> stale = NamesStartingWith(dir.path, "run_25.cbt.part.");
    const std::vector<std::string> staleText = NamesStartingWith(dir.path, "run.txt.part.");
    ASSERT_EQ(stale.size(), 1u);
    ASSERT_EQ(staleText.size(), 1u);
    stale.push_back(staleText[0]);

    WriteText(dir / "run.txt.part.live00", "a live run's text");
    const int live = ::open((dir / "run.txt.part.live00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::mkfifo((dir / "run.txt.part.fifo00").c_str(), 0600), 0);

    const auto reads = sim.Reads(sim.RandomBases(3000), 200, 90, 0.01);
    WriteText(dir / "reads.fq", FastqText(reads));
    const auto counts = BruteForceCounter::Count(reads, 25, true);
    for (const bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "-tmp-clean" : "reported");
        std::vector<std::string> args = {dir / "run", dir / "reads.fq", "-k",    "25", "-tmp", dir / "tmp",
                                         "-text",     dir / "run.txt",  "-quiet"};
        if (clean) args.push_back("-tmp-clean");
        const RunResult result = RunVarnok(args, dir);
        ASSERT_EQ(result.status, 0) << result.output;
        const auto lines = Lines(result.output);
        ASSERT_EQ(lines.size(), 2u) << result.output;
        for (size_t i = 0; i < 2; ++i) {
            const std::string path = dir / stale[i];
            const std::string expected =
                clean
                    ? path +
                          ": removed the temporary file of an earlier run that was killed while writing it, "
                    : path + ": temporary file of an earlier run that was killed while writing it, ";
            EXPECT_EQ(lines[i].rfind(expected, 0), 0u) << lines[i];
            EXPECT_EQ(lines[i].size() > expected.size() &&
                          lines[i].find("-tmp-clean removes it") != std::string::npos,
                      !clean)
                << lines[i];
            EXPECT_EQ(fs::exists(path), !clean);
        }
        int32_t k = 0;
        EXPECT_EQ(ReadCbt(dir / "run_25.cbt", k), ExpectedCbt(counts, 1));
        EXPECT_EQ(ReadFile(dir / "run.txt"), ExpectedText(counts, 1, "pairs"));
        EXPECT_EQ(ReadFile(dir / "run.txt.part.live00"), "a live run's text");
        EXPECT_TRUE(fs::is_fifo(dir / "run.txt.part.fifo00"));
    }
    ::close(live);
    EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
}

} // namespace
