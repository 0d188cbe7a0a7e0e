#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Sanitizers.h"
#include "e2e/E2eSupport.h"

namespace {

using namespace E2e;

// A run of varnok-tools under GNU time, and the peak resident set of the tools' process in MiB. time forks
// the program itself from its own small process: a process spawned from this one would start from this
// one's pages. TMPDIR is tmp, where the copy of another tool's table and its sorted runs go.
struct PeakRun {
    int status = -1;
    double peakMiB = 0;
    std::string output;
};

PeakRun RunToolsUnderTime(const std::vector<std::string>& args, const WorkDir& dir, const std::string& tmp) {
    std::vector<std::string> argv = {"env", "TMPDIR=" + tmp, "/usr/bin/time", "-f", "peak-kib %M",
                                     VARNOK_TOOLS_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult run = Run(argv, dir / "console.txt");
    PeakRun measured{run.status, 0, run.output};
    const std::string lead = "peak-kib ";
    const size_t at = run.output.rfind(lead);
    if (at != std::string::npos) measured.peakMiB = std::stod(run.output.substr(at + lead.size())) / 1024;
    return measured;
}

void RunBudgetPeer(const std::vector<std::string>& args, const WorkDir& dir) {
    const RunResult result = Run(args, dir / "peer.txt");
    ASSERT_EQ(result.status, 0) << args[0] << ": " << result.output;
}

bool HavePeersAndTime() {
    return std::system("command -v kmc >/dev/null 2>&1 && command -v jellyfish >/dev/null 2>&1 && "
                       "[ -x /usr/bin/time ]") == 0;
}

// Tables of other tools not stored in order, larger than the budget (a 400 kbp genome at 45x with 1% errors:
// 3.5 to 5 M distinct k-mers, 80 to 200 MiB held whole): Jellyfish's output in hash order and kmc's KFF
// file, sorted only within each of its bins, are sorted in runs within -mem, so the tools' peak resident set
// stays within 1.1 times it where the default budget's sort in memory takes several times as much, and the
// copy is the same whatever the budget: the one of the KMC database of the same reads, which is read in
// order. The sorted runs and the copy leave nothing in TMPDIR, also when the input turns out damaged after
// runs were written or the verb is stopped by a signal while they are.
TEST(ForeignBudgetEndToEndTest, UnsortedInputsAreSortedWithinTheBudget) {
    if (TestSupport::underSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory is not the program's";
    if (!HavePeersAndTime()) GTEST_SKIP() << "kmc, jellyfish or GNU time is missing (scripts/install-deps)";
    WorkDir dir("foreign-budget");
    TestSupport::ReadSimulator sim(3030);
    const std::string genome = sim.RandomBases(400000);
    WriteText(dir / "reads.fq", FastqText(sim.Reads(genome, 120000, 150, 0.01)));
    const std::string tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    std::filesystem::create_directory(dir / "kmctmp");
    const struct {
        int k;
        bool canonical;
        const char* mem;
        double budgetMiB;
    } cases[] = {{25, true, "32M", 32}, {41, false, "48M", 48}};
    for (const auto& c : cases) {
        const std::string k = std::to_string(c.k);
        SCOPED_TRACE("k = " + k);
        std::vector<std::string> kmc = {"kmc", "-k" + k, "-ci1", "-cs4294967295", "-t2", "-m2"};
        if (!c.canonical) kmc.push_back("-b");
        std::vector<std::string> kff = kmc;
        kff.push_back("-okff");
        kmc.insert(kmc.end(), {dir / "reads.fq", dir / "db", dir / "kmctmp"});
        kff.insert(kff.end(), {dir / "reads.fq", dir / "kf", dir / "kmctmp"});
        RunBudgetPeer(kmc, dir);
        RunBudgetPeer(kff, dir);
        std::vector<std::string> jellyfish = {"jellyfish", "count", "-m", k, "-s", "8M", "-t", "2",
                                              "-o", dir / "j.jf"};
        if (c.canonical) jellyfish.push_back("-C");
        jellyfish.push_back(dir / "reads.fq");
        RunBudgetPeer(jellyfish, dir);
        const std::string suffix = c.canonical ? ".cbtz" : ".ncbtz";
        const std::string expectedFN = dir / ("db" + suffix);
        ASSERT_EQ(RunToolsUnderTime({"convert", dir / "db", expectedFN, "--force"}, dir, tmp).status, 0);
        const std::string expected = ReadFile(expectedFN);
        for (const std::string& input : {dir / "j.jf", dir / "kf.kff"}) {
            SCOPED_TRACE(input);
            const std::string outFN = dir / ("out" + suffix);
            const PeakRun inMemory = RunToolsUnderTime({"convert", input, outFN, "--force"}, dir, tmp);
            ASSERT_EQ(inMemory.status, 0) << inMemory.output;
            EXPECT_EQ(ReadFile(outFN), expected);
            EXPECT_GT(inMemory.peakMiB, 1.5 * c.budgetMiB) << "the input fits the budget: no runs are written";
            const PeakRun inRuns = RunToolsUnderTime({"convert", input, outFN, "--force", "-mem", c.mem}, dir, tmp);
            ASSERT_EQ(inRuns.status, 0) << inRuns.output;
            EXPECT_EQ(ReadFile(outFN), expected);
            EXPECT_LE(inRuns.peakMiB, 1.1 * c.budgetMiB) << "-mem " << c.mem;
            EXPECT_TRUE(DirEntries(tmp).empty());
        }
        // Damage found at the end of the file, after runs were written: one line naming it, nothing left.
        const std::string kffBytes = ReadFile(dir / "kf.kff");
        WriteText(dir / "cut.kff", kffBytes.substr(0, kffBytes.size() - 2));
        const PeakRun damaged = RunToolsUnderTime({"dump", dir / "cut.kff", "-mem", c.mem}, dir, tmp);
        EXPECT_EQ(damaged.status, 1);
        std::vector<std::string> said; // the tools' lines, without time's
        for (const std::string& line : Lines(damaged.output))
            if (!line.starts_with("peak-kib ") && !line.starts_with("Command exited")) said.push_back(line);
        ASSERT_EQ(said.size(), 1u) << damaged.output;
        EXPECT_EQ(said[0].rfind(dir / "cut.kff: ", 0), 0u) << damaged.output;
        EXPECT_TRUE(DirEntries(tmp).empty());
    }

    // Stopped by SIGTERM once sorted runs are on disk: the private directory goes with them.
    const pid_t pid = Start({"env", "TMPDIR=" + tmp, VARNOK_TOOLS_BINARY, "convert", dir / "j.jf",
                             dir / "stopped.ncbtz", "-mem", "32M"},
                            dir / "stopped.txt");
    ASSERT_GT(pid, 0);
    bool runSeen = false;
    for (int wait = 0; wait < 20000 && !runSeen; ++wait) {
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp, error))
            runSeen = runSeen || entry.path().filename().string().starts_with("run.");
        if (!runSeen) ::usleep(500);
        int status = 0;
        if (!runSeen && ::waitpid(pid, &status, WNOHANG) == pid) GTEST_SKIP() << "the sort ended before a run was seen";
    }
    ASSERT_TRUE(runSeen);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(Wait(pid), 128 + SIGTERM) << ReadFile(dir / "stopped.txt");
    EXPECT_TRUE(DirEntries(tmp).empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "stopped.ncbtz"));
}

} // namespace
