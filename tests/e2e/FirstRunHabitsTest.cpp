// What a new user types in the first hour, through the real program: the read file first where the output
// base name goes, options spelled with two dashes or mistyped, -t 0, a console that cannot be written.
#include "e2e/E2eSupport.h"

#include <sched.h>

#include "platform/UsableCores.h"

namespace {

using namespace E2e;
using TestSupport::BruteForceCounter;

std::vector<std::string> SmallReads(uint64_t seed) {
    TestSupport::ReadSimulator sim(seed);
    return sim.Reads(sim.RandomBases(3000), 200, 80, 0.01);
}

// Where the program's standard output goes: a file, /dev/full, or nowhere (closed).
struct Console {
    enum class Kind { file, full, closed } kind;
};

struct Outcome {
    int status;
    std::string out, err;
};

// Runs varnok with standard output as asked (a file: dir/stdout.txt) and standard error into dir/stderr.txt.
Outcome RunWithConsole(std::vector<std::string> args, const WorkDir& dir, Console::Kind console) {
    args.insert(args.begin(), VARNOK_BINARY);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string outFN = dir / "stdout.txt", errFN = dir / "stderr.txt";
    if (console == Console::Kind::file)
        posix_spawn_file_actions_addopen(&actions, 1, outFN.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else if (console == Console::Kind::full)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addclose(&actions, 1);
    posix_spawn_file_actions_addopen(&actions, 2, errFN.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {-1, "", "cannot start the program"};
    const int status = Wait(pid);
    Outcome outcome{status, console == Console::Kind::file ? ReadFile(outFN) : "", ReadFile(errFN)};
    fs::remove(outFN);
    fs::remove(errFN);
    return outcome;
}

// Everything in dir but the read files the test wrote.
std::vector<std::string> LeftBeside(const WorkDir& dir, const std::vector<std::string>& inputs) {
    std::vector<std::string> left;
    for (const std::string& name : DirEntries(dir.path))
        if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) left.push_back(name);
    return left;
}

// varnok r1.fq r2.fq -k 25 would count r2.fq alone into r1.fq_25.cbt: a name that exists is no output base
// name, and the run stops before anything is made, saying what comes first.
TEST(FirstRunHabitsTest, ReadFileWhereTheOutputNameGoesStopsBeforeCounting) {
    WorkDir dir("habits-trap");
    const std::string reads = FastqText(SmallReads(1));
    WriteText(dir / "r1.fq", reads);
    WriteText(dir / "r2.fq", reads);
    fs::create_directories(dir.path / "results");
    const std::string tail = ": the output base name comes first (varnok OUTPUT READS... -k K)\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{dir / "r1.fq", dir / "r2.fq", "-k", "25"}, dir / "r1.fq is an existing file" + tail},
        {{dir / "r1.fq", "-k", "25"}, dir / "r1.fq is an existing file" + tail},
        {{"-k", "25", dir / "results", dir / "r1.fq"}, dir / "results is an existing directory" + tail},
        {{"-", dir / "r1.fq", "-k", "25"}, "- names standard input" + tail},
    };
    for (const auto& c : cases) {
        const Outcome outcome = RunWithConsole(c.args, dir, Console::Kind::file);
        EXPECT_EQ(outcome.status, 1) << c.message;
        EXPECT_EQ(outcome.err, c.message);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(LeftBeside(dir, {"r1.fq", "r2.fq", "results"}), std::vector<std::string>{}) << c.message;
        EXPECT_TRUE(fs::is_empty(dir.path / "results"));
        EXPECT_EQ(ReadFile(dir / "r1.fq"), reads);
    }
    // The usual order counts both files.
    const Outcome outcome = RunWithConsole(
        {dir / "results/run", dir / "r1.fq", dir / "r2.fq", "-k", "25", "-tmp", dir.path.string()}, dir,
        Console::Kind::file);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    int32_t k = 0;
    auto both = SmallReads(1);
    const auto again = SmallReads(1);
    both.insert(both.end(), again.begin(), again.end());
    EXPECT_EQ(ReadCbt(dir / "results/run_25.cbt", k),
              ExpectedCbt(BruteForceCounter::Count(both, 25, true), 1));
}

// Before counting, one line with the settings in effect: a -m 4 meant as memory shows as the minimum count
// it is. -t 0 shows the cores it took; -quiet prints nothing.
TEST(FirstRunHabitsTest, SettingsLineSaysWhatTheRunWillDo) {
    WorkDir dir("habits-settings");
    const auto reads = SmallReads(2);
    WriteText(dir / "reads.fq", FastqText(reads));
    fs::create_directories(dir.path / "tmp");
    const std::string tmp = dir / "tmp";
    const int32_t cores = std::min(CommonCode::UsableCores(), 1024);
    const struct {
        std::vector<std::string> options;
        std::string line; // the first line on standard output; empty: nothing printed at all
        int32_t minCount;
        bool canonical;
        std::string err = {}; // standard error: the short -m's note
    } cases[] = {
        {{"-m", "4", "-t", "2", "-mem", "64M"},
         "Settings: k 21, canonical, minimum count 4, 2 threads, memory budget 64 MiB, temporary directory " +
             tmp + "/",
         4,
         true,
         "-m 4 is the minimum count here; memory is -mem 4G\n"},
        {{"--min", "2", "--threads", "0", "--mem", "3G", "--noncanonical"},
         "Settings: k 21, non-canonical, minimum count 2, " + std::to_string(cores) +
             (cores == 1 ? " thread" : " threads") +
             " (every core), memory budget 3.0 GiB, temporary directory " + tmp + "/",
         2,
         false},
        {{"-inexact", "-noflush", "-mem", "200M"},
         "Settings: k 21, canonical, minimum count 2 (-inexact), 1 thread, memory budget 200 MiB, no "
         "temporary "
         "files (-noflush)",
         2,
         true},
        {{"-m", "3", "-quiet"}, "", 3, true, "-m 3 is the minimum count here; memory is -mem 3G\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{dir / "run", dir / "reads.fq", "-k", "21", "-tmp", tmp};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome outcome = RunWithConsole(args, dir, Console::Kind::file);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, c.err);
        if (c.line.empty()) {
            EXPECT_EQ(outcome.out, "");
        } else {
            const std::vector<std::string> lines = Lines(outcome.out);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), c.line);
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.rfind("Settings: ", 0) == 0; }),
                      1);
        }
        int32_t k = 0;
        const std::string table = dir / (c.canonical ? "run_21.cbt" : "run_21.ncbt");
        EXPECT_EQ(ReadCbt(table, k),
                  ExpectedCbt(BruteForceCounter::Count(reads, 21, c.canonical), c.minCount))
            << c.line;
        fs::remove(table);
    }
}

// -t 0 follows the processors the process may run on (taskset, cpusets): narrowed to one, it takes one.
TEST(FirstRunHabitsTest, EveryCoreFollowsTheAffinityMask) {
    WorkDir dir("habits-affinity");
    WriteText(dir / "reads.fq", FastqText(SmallReads(3)));
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    // The program inherits the mask of the thread that starts it.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const Outcome outcome =
        RunWithConsole({dir / "run", dir / "reads.fq", "-k", "21", "-t", "0", "-tmp", dir.path.string()}, dir,
                       Console::Kind::file);
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(", 1 thread (every core), "), std::string::npos) << outcome.out;
}

// A console that cannot be written (a full disk, a closed descriptor) is a failure: one line on standard
// error and status 1; a run stops before counting and leaves nothing. Without console lines (-quiet) there is
// nothing to fail.
TEST(FirstRunHabitsTest, FailedWriteToStandardOutputIsAFailure) {
    WorkDir dir("habits-full");
    WriteText(dir / "reads.fq", FastqText(SmallReads(4)));
    fs::create_directories(dir.path / "tmp");
    const std::vector<std::string> run{dir / "run", dir / "reads.fq", "-k", "21", "-tmp", dir / "tmp"};
    const std::string full = "standard output: write failed (No space left on device)\n";
    const std::string closed = "standard output: write failed (Bad file descriptor)\n";
    const struct {
        std::vector<std::string> args;
        Console::Kind console;
        std::string err;
    } cases[] = {
        {run, Console::Kind::full, full},          {run, Console::Kind::closed, closed},
        {{"--help"}, Console::Kind::full, full},   {{}, Console::Kind::full, full},
        {{"-version"}, Console::Kind::full, full}, {{"--version"}, Console::Kind::closed, closed},
    };
    for (const auto& c : cases) {
        const Outcome outcome = RunWithConsole(c.args, dir, c.console);
        EXPECT_EQ(outcome.status, 1) << c.err;
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(LeftBeside(dir, {"reads.fq", "tmp"}), std::vector<std::string>{}) << c.err;
        EXPECT_TRUE(fs::is_empty(dir.path / "tmp"));
    }
    std::vector<std::string> quiet = run;
    quiet.push_back("-quiet");
    const Outcome outcome = RunWithConsole(quiet, dir, Console::Kind::full);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(fs::exists(dir / "run_21.cbt"));
}

// Options with two dashes are the same options, and a mistyped one names the one it most likely meant.
TEST(FirstRunHabitsTest, TwoDashesAndNearMisses) {
    WorkDir dir("habits-dashes");
    const auto reads = SmallReads(5);
    WriteText(dir / "reads.fq", FastqText(reads));
    const Outcome outcome = RunWithConsole({dir / "run", dir / "reads.fq", "--k", "21", "--threads", "3",
                                            "--min", "2", "--mem", "100M", "--text", dir / "run.txt", "--tf",
                                            "summed", "--quiet", "--tmp", dir.path.string()},
                                           dir, Console::Kind::file);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(ReadFile(dir / "run.txt"),
              ExpectedText(BruteForceCounter::Count(reads, 21, true), 2, "summed"));

    const struct {
        std::string typed, message;
    } misses[] = {
        {"--thread", "unknown option: --thread: did you mean --threads?"},
        {"-k21", "unknown option: -k21: did you mean -k 21?"},
        {"--non-canonical", "unknown option: --non-canonical: did you mean --noncanonical?"},
    };
    for (const auto& miss : misses) {
        const Outcome missed = RunWithConsole({dir / "again", dir / "reads.fq", "-k", "21", miss.typed, "4"},
                                              dir, Console::Kind::file);
        EXPECT_EQ(missed.status, 1);
        // The message and one line for the usage, not the usage text that would push it off the screen.
        EXPECT_EQ(missed.err, miss.message + "\nrun varnok --help for the usage\n");
        EXPECT_FALSE(fs::exists(dir / "again_21.cbt"));
    }
}

// What users of other counters type: the short -m runs with a note that it is the minimum count; the others'
// flags stop with what to type here.
TEST(FirstRunHabitsTest, OtherCountersFlagsSayWhatToTypeHere) {
    WorkDir dir("habits-foreign");
    const auto reads = SmallReads(5);
    WriteText(dir / "reads.fq", FastqText(reads));
    const Outcome noted = RunWithConsole(
        {dir / "run", dir / "reads.fq", "-k", "21", "-m", "2", "-quiet", "-tmp", dir.path.string()}, dir,
        Console::Kind::file);
    ASSERT_EQ(noted.status, 0) << noted.err;
    EXPECT_EQ(noted.err, "-m 2 is the minimum count here; memory is -mem 2G\n");
    EXPECT_TRUE(fs::exists(dir / "run_21.cbt"));

    const struct {
        std::vector<std::string> args;
        std::string firstLine;
    } habits[] = {
        {{dir / "again", dir / "reads.fq", "-k", "21", "-C"},
         "unknown option: -C: canonical counting is the default here (-noncanonical counts each strand on "
         "its "
         "own)"},
        {{dir / "again", dir / "reads.fq", "-k", "21", "-ci2"},
         "unknown option: -ci2: the minimum count here is -min 2"},
        {{"count", "-k", "21", dir / "reads.fq"},
         "count: varnok has no sub-commands; the first argument is the output base name (varnok OUTPUT "
         "READS... -k K; ./count names an output called count)"},
    };
    for (const auto& habit : habits) {
        const Outcome outcome = RunWithConsole(habit.args, dir, Console::Kind::file);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, habit.firstLine + "\nrun varnok --help for the usage\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_FALSE(fs::exists(dir / "again_21.cbt"));
    }
}

} // namespace

namespace {

// The summary's first lines, from the brute-force counts: distinct k-mers written, all k-mers, those left
// out below the minimum count when there are some.
std::vector<std::string> ExpectedSummaryStart(const BruteForceCounter::Counts& counts, int64_t minCount) {
    int64_t written = 0, all = 0, distinctBelow = 0, below = 0;
    for (const auto& [mer, pair] : counts) {
        const int64_t count = pair.first + pair.second;
        all += count;
        if (count >= minCount) {
            ++written;
        } else {
            ++distinctBelow;
            below += count;
        }
    }
    const auto grouped = [](int64_t value) {
        std::string digits = std::to_string(value), text;
        for (size_t i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
            text += digits[i];
        }
        return text;
    };
    std::vector<std::string> lines{"Distinct k-mers written: " + grouped(written),
                                   "Total k-mers: " + grouped(all)};
    if (distinctBelow > 0)
        lines.push_back("Below the minimum count of " + std::to_string(minCount) + ": " +
                        grouped(distinctBelow) + " distinct k-mers (" + grouped(below) +
                        " k-mers), not in the table");
    return lines;
}

// The end of a run says what it counted, where the table is and what the run took: on standard output, or on
// standard error when the text export takes standard output; -quiet leaves it out.
TEST(FirstRunHabitsTest, RunEndsWithASummaryOfWhatItCounted) {
    WorkDir dir("habits-summary");
    const auto reads = SmallReads(7);
    WriteText(dir / "reads.fq", FastqText(reads));
    const auto counts = BruteForceCounter::Count(reads, 21, true);
    const std::vector<std::string> base{dir / "run", dir / "reads.fq", "-k", "21", "-tmp", dir.path.string()};
    const auto withOptions = [&](std::initializer_list<std::string> options) {
        std::vector<std::string> args = base;
        args.insert(args.end(), options);
        return args;
    };

    for (const int64_t minCount : {1, 3}) {
        const Outcome outcome =
            RunWithConsole(withOptions({"-min", std::to_string(minCount)}), dir, Console::Kind::file);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        const std::vector<std::string> lines = Lines(outcome.out);
        std::vector<std::string> expected = ExpectedSummaryStart(counts, minCount);
        expected.push_back("Table: " + (dir / "run_21.cbt") + " (" +
                           std::to_string(fs::file_size(dir / "run_21.cbt")) + " bytes)");
        ASSERT_GE(lines.size(), expected.size() + 2) << outcome.out;
        const std::vector<std::string> summary(lines.end() - static_cast<std::ptrdiff_t>(expected.size() + 2),
                                               lines.end() - 2);
        EXPECT_EQ(summary, expected) << outcome.out;
        EXPECT_EQ(lines[lines.size() - 2].rfind("Peak memory: ", 0), 0u) << outcome.out;
        EXPECT_NE(lines[lines.size() - 2].find(" MiB (budget "), std::string::npos) << outcome.out;
        EXPECT_EQ(lines.back().rfind("Total time: ", 0), 0u) << outcome.out;
    }

    const Outcome quiet = RunWithConsole(withOptions({"-quiet"}), dir, Console::Kind::file);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    // The text export takes standard output whole; the run's lines, the summary with them, go to standard
    // error.
    const Outcome streamed = RunWithConsole(withOptions({"-text", "/dev/stdout"}), dir, Console::Kind::file);
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(streamed.out, ExpectedText(counts, 1, "pairs"));
    EXPECT_NE(streamed.err.find(ExpectedSummaryStart(counts, 1).front() + "\n"), std::string::npos)
        << streamed.err;
    EXPECT_NE(streamed.err.find("\nTotal time: "), std::string::npos) << streamed.err;
}

} // namespace
