#include "common/Sanitizers.h"
#include "e2e/E2eSupport.h"

#include <sys/stat.h>

namespace {

using namespace E2e;
using TestSupport::BruteForceCounter;

std::vector<std::string> FewReads(uint64_t seed) {
    TestSupport::ReadSimulator sim(seed);
    return sim.Reads(sim.RandomBases(3000), 200, 90, 0.01);
}

// Directories of the private kind in a shared -tmp whose owner file is no regular file: a FIFO (opening it
// to read would wait for a writer for ever), a directory, a link. None is judged, none is removed, nothing
// waits: the run (with -tmp-clean) completes at once, with no word about them. timeout ends a run that
// hangs.
TEST(SharedTempDirectoryTest, OwnerFileThatIsNoRegularFileIsPassedOver) {
    WorkDir dir("owner-not-regular");
    fs::create_directories(dir.path / "tmp/varnok-tmp.fifo000");
    fs::create_directories(dir.path / "tmp/varnok-tmp.dir000/owner");
    fs::create_directories(dir.path / "tmp/varnok-tmp.link00");
    ASSERT_EQ(::mkfifo((dir / "tmp/varnok-tmp.fifo000/owner").c_str(), 0600), 0);
    WriteText(dir / "elsewhere", "1\n");
    fs::create_symlink(dir / "elsewhere", dir.path / "tmp/varnok-tmp.link00/owner");
    const auto reads = FewReads(51);
    WriteText(dir / "reads.fq", FastqText(reads));
    const RunResult result = E2e::Run({"timeout", "20", VARNOK_BINARY, dir / "run", dir / "reads.fq", "-k",
                                       "21", "-tmp", dir / "tmp", "-tmp-clean", "-quiet"},
                                      dir / "console.txt");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    int32_t k = 0;
    EXPECT_EQ(ReadCbt(dir / "run_21.cbt", k), ExpectedCbt(BruteForceCounter::Count(reads, 21, true), 1));
    EXPECT_TRUE(fs::is_fifo(dir / "tmp/varnok-tmp.fifo000/owner"));
    EXPECT_TRUE(fs::is_directory(dir / "tmp/varnok-tmp.dir000/owner"));
    EXPECT_TRUE(fs::is_symlink(dir / "tmp/varnok-tmp.link00/owner"));
    EXPECT_EQ(ReadFile(dir / "elsewhere"), "1\n");
    EXPECT_EQ(DirEntries(dir.path / "tmp").size(), 3u);
}

// Many runs in one -tmp at once, half of them cleaning up: no run has been killed, so none may say that a
// directory there belongs to a killed run, whether it is made, used or removed meanwhile. Every run counts
// exactly and the -tmp directory ends empty.
TEST(SharedTempDirectoryTest, ConcurrentRunsAndCleanersMakeNoFalseClaim) {
    WorkDir dir("concurrent-clean");
    fs::create_directories(dir.path / "tmp");
    const auto reads = FewReads(52);
    WriteText(dir / "reads.fq", FastqText(reads));
    const auto expected = ExpectedCbt(BruteForceCounter::Count(reads, 21, true), 1);
    // Fewer at once under a sanitizer, whose processes are each many times larger and slower.
    const int noRuns = TestSupport::underSanitizer ? 30 : 120;
    const int noRounds = TestSupport::underSanitizer ? 4 : 10;
    for (int round = 0; round < noRounds; ++round) {
        std::vector<pid_t> pids;
        for (int r = 0; r < noRuns; ++r) {
            const std::string name = "run" + std::to_string(r);
            std::vector<std::string> args = {VARNOK_BINARY, dir / name, dir / "reads.fq", "-k",
                                             "21",          "-tmp",     dir / "tmp",      "-quiet"};
            if (r % 2 == 1) args.push_back("-tmp-clean");
            pids.push_back(Start(args, dir / (name + ".txt")));
        }
        for (int r = 0; r < noRuns; ++r) {
            const std::string name = "run" + std::to_string(r);
            SCOPED_TRACE(name);
            ASSERT_GT(pids[static_cast<size_t>(r)], 0);
            EXPECT_EQ(Wait(pids[static_cast<size_t>(r)]), 0);
            EXPECT_EQ(ReadFile(dir / (name + ".txt")), "");
            int32_t k = 0;
            EXPECT_EQ(ReadCbt(dir / (name + "_21.cbt"), k), expected);
        }
        EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
    }
}

} // namespace
