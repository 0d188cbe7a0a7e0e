#include "e2e/E2eSupport.h"

namespace {

using namespace E2e;
using TestSupport::BruteForceCounter;

// Thousands of small read files on more threads than the open-file limit allows descriptors, with a text
// export and a histogram: the run keeps within the limit (soft and hard both lowered, so raising the soft
// one does not help) and counts exactly.
TEST(OpenFileLimitTest, ThousandsOfFilesOnManyThreadsStayWithinALowLimit) {
    WorkDir dir("open-files");
    fs::create_directories(dir.path / "reads");
    fs::create_directories(dir.path / "tmp");
    TestSupport::ReadSimulator sim(61);
    const std::string genome = sim.RandomBases(20000);
    std::vector<std::string> all;
    constexpr int noFiles = 2500;
    for (int f = 0; f < noFiles; ++f) {
        const auto reads = sim.Reads(genome, 4, 80, 0.01);
        all.insert(all.end(), reads.begin(), reads.end());
        char name[32];
        std::snprintf(name, sizeof name, "reads/f%05d.fq", f);
        WriteText(dir / name, FastqText(reads));
    }
    const RunResult result =
        E2e::Run({"sh", "-c", "ulimit -n 14 && exec \"$0\" \"$@\"", VARNOK_BINARY, dir / "run",
                  dir / "reads/*.fq", "-k", "21", "-t", "16", "-tmp", dir / "tmp", "-text", dir / "run.txt",
                  "-histo", dir / "run.histo", "-quiet"},
                 dir / "console.txt");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    const auto counts = BruteForceCounter::Count(all, 21, true);
    int32_t k = 0;
    EXPECT_EQ(ReadCbt(dir / "run_21.cbt", k), ExpectedCbt(counts, 1));
    EXPECT_EQ(ReadFile(dir / "run.txt"), ExpectedText(counts, 1, "pairs"));
    EXPECT_FALSE(ReadFile(dir / "run.histo").empty());
    EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
}

} // namespace

namespace {

// Under limits too low to count at all, each run stops with one line naming what it could not open, and
// leaves neither its temporary directory nor a staging file, however far it came.
TEST(OpenFileLimitTest, TooLowALimitStopsTheRunAndLeavesNothing) {
    WorkDir dir("open-files-low");
    fs::create_directories(dir.path / "tmp");
    TestSupport::ReadSimulator sim(62);
    WriteText(dir / "reads.fq", FastqText(sim.Reads(sim.RandomBases(5000), 100, 80, 0.01)));
    for (int limit = 4; limit <= 8; ++limit) {
        SCOPED_TRACE(limit);
        const RunResult result =
            E2e::Run({"sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
                      VARNOK_BINARY, dir / "run", dir / "reads.fq", "-k", "21", "-t", "4", "-tmp",
                      dir / "tmp", "-text", dir / "run.txt", "-quiet"},
                     dir / "console.txt");
        if (result.status == 0) continue; // enough for this run after all
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(Lines(result.output).size(), 1u) << result.output;
        EXPECT_NE(result.output.find("Too many open files"), std::string::npos) << result.output;
        EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
        for (const auto& name : DirEntries(dir.path))
            EXPECT_EQ(name.find(".part."), std::string::npos) << name;
    }
}

} // namespace
