#include "common/Sanitizers.h"
#include "e2e/E2eSupport.h"

#include <unordered_map>

namespace {

using namespace E2e;

bool HaveJellyfish() {
    return std::system("command -v jellyfish >/dev/null 2>&1") == 0;
}

// k-mer text -> total count, from jellyfish's column dump.
std::unordered_map<std::string, int64_t> JellyfishCounts(const WorkDir& dir, const std::string& readsFN,
                                                         int k, bool canonical) {
    std::vector<std::string> count{"jellyfish", "count", "-m", std::to_string(k), "-s", "4M",
                                   "-t",        "4",     "-o", dir / "mers.jf"};
    if (canonical) count.push_back("-C");
    count.push_back(readsFN);
    RunResult counted = Run(count, dir / "jellyfish.txt");
    EXPECT_EQ(counted.status, 0) << counted.output;
    std::unordered_map<std::string, int64_t> counts;
    pid_t pid = Start({"jellyfish", "dump", "-c", "-t", dir / "mers.jf"}, dir / "dump.txt");
    EXPECT_EQ(Wait(pid), 0);
    for (const auto& line : Lines(ReadFile(dir / "dump.txt"))) {
        size_t tab = line.find('\t');
        counts[line.substr(0, tab)] += std::stoll(line.substr(tab + 1));
    }
    return counts;
}

// A larger generated set, counted by an independent program: every k-mer and every count agree, in
// canonical and in non-canonical counting, at k = 25 (64-bit k-mers) and k = 41 (128-bit ones, whose
// table has 24-byte entries).
TEST(JellyfishAgreementTest, EveryCountEqual) {
    if (!HaveJellyfish()) GTEST_SKIP() << "jellyfish is not installed";
    WorkDir dir("jellyfish");
    TestSupport::ReadSimulator sim(2025);
    const std::string genome = sim.RandomBases(200000);
    // Under ThreadSanitizer (about tenfold slower, in the sanitized binary and in this test's parsing) a
    // third of the reads: still every thread, every bin and both strands, at a third of the coverage.
    const int noReads = TestSupport::underThreadSanitizer ? 8000 : 25000;
    WriteText(dir / "reads.fq", FastqText(SimulatedReads(sim, genome, noReads, 150)));
    for (const int k : {25, 41})
        for (bool canonical : {true, false}) {
            SCOPED_TRACE(std::string(canonical ? "canonical" : "non-canonical") + ", k " + std::to_string(k));
            std::vector<std::string> args{
                dir / "run", dir / "reads.fq", "-k",  std::to_string(k), "-t",   "4",
                "-text",     dir / "run.txt",  "-tf", "summed",          "-tmp", dir.path.string()};
            if (!canonical) args.push_back("-noncanonical");
            RunResult result = RunVarnok(args, dir);
            ASSERT_EQ(result.status, 0) << result.output;
            std::unordered_map<std::string, int64_t> ours;
            for (const auto& line : Lines(ReadFile(dir / "run.txt"))) {
                size_t tab = line.find('\t');
                ours[line.substr(0, tab)] = std::stoll(line.substr(tab + 1));
            }
            const auto theirs = JellyfishCounts(dir, dir / "reads.fq", k, canonical);
            EXPECT_GT(ours.size(), TestSupport::underThreadSanitizer ? 150000u : 200000u);
            EXPECT_EQ(ours.size(), theirs.size());
            EXPECT_TRUE(ours == theirs);
            const uint64_t entryBytes = k <= 31 ? 16 : 24;
            EXPECT_EQ(std::filesystem::file_size(
                          dir / ("run_" + std::to_string(k) + (canonical ? ".cbt" : ".ncbt"))),
                      4 + entryBytes * ours.size());
        }
}

} // namespace
