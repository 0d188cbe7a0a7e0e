#include "common/Sanitizers.h"
#include "e2e/E2eSupport.h"

namespace {

using namespace E2e;
using TestSupport::BruteForceCounter;

// The descriptors this test process has open beyond the standard three: a child inherits those it did not
// mark close-on-exec (ctest's, a shell's), so the limits below are raised by as many.
int ExtraDescriptors() {
    int open = -1; // the listing's own
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++open;
    }
    return std::max(open - 3, 0);
}

// sh -c running the rest of the arguments under an open-file limit of limit (soft and hard).
std::vector<std::string> UnderLimit(int limit, std::vector<std::string> command) {
    command.insert(
        command.begin(),
        {"sh", "-c", "ulimit -n " + std::to_string(limit + ExtraDescriptors()) + " && exec \"$0\" \"$@\""});
    return command;
}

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
    const int noFiles =
        TestSupport::underThreadSanitizer ? 600 : 2500; // ThreadSanitizer starts threads slowly
    for (int f = 0; f < noFiles; ++f) {
        const auto reads = sim.Reads(genome, 4, 80, 0.01);
        all.insert(all.end(), reads.begin(), reads.end());
        char name[32];
        std::snprintf(name, sizeof name, "reads/f%05d.fq", f);
        WriteText(dir / name, FastqText(reads));
    }
    // The sanitizers' runtime opens descriptors of its own (a pipe to probe memory in its checks), and fails
    // a check it cannot make: it gets a few more.
    const int limit = TestSupport::underSanitizer ? 24 : 14;
    const RunResult result = E2e::Run(
        UnderLimit(limit, {VARNOK_BINARY, dir / "run", dir / "reads/*.fq", "-k", "21", "-t", "16", "-tmp",
                        dir / "tmp", "-text", dir / "run.txt", "-histo", dir / "run.histo", "-quiet"}),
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
    if (TestSupport::underSanitizer) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
    WorkDir dir("open-files-low");
    fs::create_directories(dir.path / "tmp");
    TestSupport::ReadSimulator sim(62);
    WriteText(dir / "reads.fq", FastqText(sim.Reads(sim.RandomBases(5000), 100, 80, 0.01)));
    for (int limit = 4; limit <= 8; ++limit) {
        SCOPED_TRACE(limit);
        const RunResult result =
            E2e::Run(UnderLimit(limit, {VARNOK_BINARY, dir / "run", dir / "reads.fq", "-k", "21", "-t", "4",
                                        "-tmp", dir / "tmp", "-text", dir / "run.txt", "-quiet"}),
                     dir / "console.txt");
        // 0: enough for this run after all; 127: too few even to load the program, with the descriptors
        // this test was started with (ctest's among them) taking their places.
        if (result.status == 0 || result.status == 127) continue;
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(Lines(result.output).size(), 1u) << result.output;
        EXPECT_NE(result.output.find("Too many open files"), std::string::npos) << result.output;
        EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
        for (const auto& name : DirEntries(dir.path))
            EXPECT_EQ(name.find(".part."), std::string::npos) << name;
    }
}

} // namespace
