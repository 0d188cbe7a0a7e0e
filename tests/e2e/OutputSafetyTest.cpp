#include "e2e/E2eSupport.h"

namespace {

using namespace E2e;
using TestSupport::BruteForceCounter;

std::vector<std::string> SmallReads(uint64_t seed) {
    TestSupport::ReadSimulator sim(seed);
    return sim.Reads(sim.RandomBases(4000), 300, 90, 0.01);
}

// A run as PID 1 (the first process of a container) meets the staging files a killed earlier PID 1 left
// beside its outputs: the new run's staging names are its own, so it completes and replaces the outputs.
TEST(OutputSafetyTest, StagingFilesOfAnEarlierProcessOfTheSameIdDoNotStopTheRun) {
    WorkDir dir("staging");
    if (E2e::Run({"unshare", "--pid", "--fork", "true"}, dir / "probe.txt").status != 0)
        GTEST_SKIP() << "no new PID namespace here: " << ReadFile(dir / "probe.txt");
    const auto reads = SmallReads(21);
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

} // namespace
