#include "e2e/E2eSupport.h"

#include <csignal>
#include <iostream>
#include <sstream>

#include "driver/CommandLine.h"
#include "driver/Console.h"
#include "driver/RunPhases.h"

namespace {

using namespace E2e;
using TestSupport::BruteForceCounter;

// The counter's run of args in a child process that kills itself by SIGKILL right after the first of its
// outputs is renamed into place, as the out-of-memory killer might; returns the child's exit status.
int RunKilledAfterFirstRename(const std::vector<std::string>& args) {
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid == 0) {
        Varnok::CommandLineResult commandLine =
            Varnok::CommandLine::ParseArguments("varnok", args, std::cerr);
        const bool formatGiven = commandLine.settings.fileFormat != Varnok::ReadFormat::unknown;
        if (commandLine.proceed) Varnok::CommandLine::ResolveFiles(commandLine, std::cerr);
        if (!commandLine.proceed) ::_exit(2);
        Varnok::Console console(std::cerr, Varnok::Console::Mode::quiet);
        try {
            Varnok::RunPhases::Run(commandLine.settings, formatGiven, console, [](size_t renamesDone) {
                if (renamesDone == 1) ::kill(::getpid(), SIGKILL);
            });
        } catch (const std::exception& error) {
            std::cerr << error.what() << std::endl;
        }
        ::_exit(3); // the kill did not come
    }
    return Wait(pid);
}

// A run killed between the renames of its outputs leaves a new table beside the earlier text, histogram and
// statistics, and the record of its set. The next run into the same outputs finishes those renames before
// anything else, in one line on standard error: every output is then the killed run's, whose files were
// complete and flushed before the first rename; only then does it write its own.
TEST(RenamedTogetherTest, RunKilledBetweenRenamesIsFinishedByTheNext) {
    WorkDir dir("renamed-together");
    TestSupport::ReadSimulator sim(33);
    const auto readsA = sim.Reads(sim.RandomBases(3000), 200, 90, 0.01);
    const auto readsB = sim.Reads(sim.RandomBases(5000), 400, 90, 0.01);
    WriteText(dir / "a.fq", FastqText(readsA));
    WriteText(dir / "b.fq", FastqText(readsB));
    const auto countsA = BruteForceCounter::Count(readsA, 25, true);
    const auto countsB = BruteForceCounter::Count(readsB, 25, true);
    const auto args = [&](const std::string& reads, const std::string& base) {
        return std::vector<std::string>{dir / base, dir / reads,           "-k",     "25",
                                        "-text",    dir / (base + ".txt"), "-histo", dir / (base + ".histo"),
                                        "-quiet"};
    };
    const auto runVarnok = [&](const std::vector<std::string>& runArgs) {
        const RunResult result = RunVarnok(runArgs, dir);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    };
    runVarnok(args("b.fq", "ref")); // the histogram of b.fq, to compare with
    const std::string manifest = dir / "run.varnok.commit";
    const std::string reported =
        manifest +
        ": an earlier run was killed while putting its outputs in place; finished its "
        "renames, so its outputs are in place together (" +
        (dir / "run.txt") + ", " + (dir / "run.histo") + ", " + (dir / "run_25_stats.txt") + ")\n";
    int32_t k = 0;

    // Finished by the next run's first step, as that run finds it.
    runVarnok(args("a.fq", "run"));
    ASSERT_EQ(RunKilledAfterFirstRename(args("b.fq", "run")), 256 + SIGKILL);
    EXPECT_EQ(ReadCbt(dir / "run_25.cbt", k), ExpectedCbt(countsB, 1));
    EXPECT_EQ(ReadFile(dir / "run.txt"), ExpectedText(countsA, 1, "pairs"));
    EXPECT_TRUE(fs::exists(manifest));
    std::ostringstream err;
    Varnok::RunPhases::HandleInterruptedCommit(manifest, err);
    EXPECT_EQ(err.str(), reported);
    EXPECT_EQ(ReadCbt(dir / "run_25.cbt", k), ExpectedCbt(countsB, 1));
    EXPECT_EQ(ReadFile(dir / "run.txt"), ExpectedText(countsB, 1, "pairs"));
    EXPECT_EQ(ReadFile(dir / "run.histo"), ReadFile(dir / "ref.histo"));
    EXPECT_NE(ReadFile(dir / "run_25_stats.txt").find("b.fq"), std::string::npos);
    EXPECT_FALSE(fs::exists(manifest));
    for (const auto& name : DirEntries(dir.path))
        EXPECT_EQ(name.find(".part."), std::string::npos) << name;

    // Through the program: the next run reports it and then writes its own outputs.
    ASSERT_EQ(RunKilledAfterFirstRename(args("a.fq", "run")), 256 + SIGKILL);
    EXPECT_EQ(ReadFile(dir / "run.txt"), ExpectedText(countsB, 1, "pairs"));
    EXPECT_EQ(runVarnok(args("b.fq", "run")), reported);
    EXPECT_EQ(ReadCbt(dir / "run_25.cbt", k), ExpectedCbt(countsB, 1));
    EXPECT_EQ(ReadFile(dir / "run.txt"), ExpectedText(countsB, 1, "pairs"));
    EXPECT_FALSE(fs::exists(manifest));
    for (const auto& name : DirEntries(dir.path))
        EXPECT_EQ(name.find(".part."), std::string::npos) << name;

    // The record's own staging file, left by a run killed while it wrote it, is a stale temporary too.
    WriteText(manifest + ".part.Zz00Zz", "varnok outputs 1\n");
    std::vector<std::string> cleaning = args("b.fq", "run");
    cleaning.push_back("-tmp-clean");
    EXPECT_EQ(
        runVarnok(cleaning).rfind(manifest + ".part.Zz00Zz: removed the temporary file of an earlier run", 0),
        0u);
    EXPECT_FALSE(fs::exists(manifest + ".part.Zz00Zz"));
}

} // namespace
