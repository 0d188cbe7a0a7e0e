#include "tools/ToolsTestSupport.h"

#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace ToolsTest;

// A table of noEntries k-mers (k = 25) with counts that tell them apart.
Table NumberedTable(size_t noEntries) {
    std::mt19937_64 rng(41);
    return RandomTable(rng, 25, noEntries, true, 1000);
}

// The verbs that write a file: the table of union, the text of dump -o and of query -o.
std::vector<std::vector<std::string>> WritingVerbs(const WorkDir& dir, const std::string& tableFN,
                                                   const std::string& textFN, const std::string& table) {
    return {{"union", tableFN, table},
            {"dump", table, "-o", textFN},
            {"query", table, "-f", dir / "mers.txt", "-o", textFN}};
}

// The k-mers of table, one a line.
std::string MerText(const Table& table) {
    std::string text;
    for (const auto& [mer, counts] : table)
        text += mer + "\n";
    return text;
}

void WriteMerFile(const std::string& fileName, const Table& table) {
    E2e::WriteText(fileName, MerText(table));
}

// Starts query on dir/t.cbt with its k-mers from the FIFO dir/mers.fifo and its output in dir/out.txt, and
// opens the FIFO for writing: once this returns, query is surely running, waiting for k-mers on *fifo.
void StartQueryOnFifo(const WorkDir& dir, pid_t& pid, int& fifo) {
    ASSERT_EQ(::mkfifo((dir / "mers.fifo").c_str(), 0600), 0);
    pid = E2e::Start(
        {VARNOK_TOOLS_BINARY, "query", dir / "t.cbt", "-f", dir / "mers.fifo", "-o", dir / "out.txt"},
        dir / "console.txt");
    ASSERT_GT(pid, 0);
    fifo = ::open((dir / "mers.fifo").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
}

// Past the file-size limit (ulimit -f) a verb stops with one line naming its output and the cause, exit
// status 1, and leaves neither its output nor a temporary file.
TEST(HostileConditionsTest, FileSizeLimitStopsAVerbWithOneLine) {
    WorkDir dir("tools-fsize");
    const Table table = NumberedTable(20000);
    WriteTable(dir / "t.cbt", 25, table);
    WriteMerFile(dir / "mers.txt", table);
    for (const auto& args : WritingVerbs(dir, dir / "u.cbt", dir / "out.txt", dir / "t.cbt")) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> argv = {"prlimit", "--fsize=65536", VARNOK_TOOLS_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        const E2e::RunResult result = E2e::Run(argv, dir / "console.txt");
        EXPECT_EQ(result.status, 1) << result.output;
        const auto lines = E2e::Lines(result.output);
        ASSERT_EQ(lines.size(), 1u) << result.output;
        EXPECT_NE(lines[0].find(args[0] == "union" ? dir / "u.cbt" : dir / "out.txt"), std::string::npos);
        EXPECT_NE(lines[0].find(": write failed: File too large"), std::string::npos) << lines[0];
        EXPECT_EQ(Leftovers(dir), (std::vector<std::string>{"mers.txt", "t.cbt"}));
    }
}

// A stop signal ends a verb with its own name in the line, its temporary output removed. The k-mers come
// from a FIFO: the verb is surely running once the test's opening of it returns.
TEST(HostileConditionsTest, StopSignalIsReportedUnderTheToolsName) {
    WorkDir dir("tools-stop");
    WriteTable(dir / "t.cbt", 25, NumberedTable(100));
    pid_t pid = 0;
    int fifo = -1;
    ASSERT_NO_FATAL_FAILURE(StartQueryOnFifo(dir, pid, fifo));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(E2e::Wait(pid), 128 + SIGTERM);
    ::close(fifo);
    EXPECT_EQ(E2e::ReadFile(dir / "console.txt"),
              "varnok-tools: stopped by SIGTERM; temporary files removed\n");
    EXPECT_EQ(Leftovers(dir), (std::vector<std::string>{"mers.fifo", "t.cbt"}));
}

// A table cut short by another program while query has it mapped: one line naming the table, exit status
// 1, no output and no temporary file left (not a bus error). The k-mers come from a FIFO, so that the table
// is cut after query has mapped it and before it looks anything up.
TEST(HostileConditionsTest, TableTruncatedWhileMappedStopsQueryWithOneLine) {
    WorkDir dir("tools-truncated");
    std::signal(SIGPIPE, SIG_IGN); // a program that dies early must fail the test, not end it
    const Table table = NumberedTable(400000);
    WriteTable(dir / "t.cbt", 25, table);
    pid_t pid = 0;
    int fifo = -1;
    ASSERT_NO_FATAL_FAILURE(StartQueryOnFifo(dir, pid, fifo));
    ASSERT_EQ(::truncate((dir / "t.cbt").c_str(), 4 + 16 * 1000), 0);
    const std::string text = MerText(table);
    EXPECT_EQ(::write(fifo, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fifo);
    EXPECT_EQ(E2e::Wait(pid), 1);
    EXPECT_EQ(E2e::ReadFile(dir / "console.txt"),
              dir / "t.cbt" +
                  ": count table truncated while it was read (another program changed the file)\n");
    EXPECT_EQ(Leftovers(dir), (std::vector<std::string>{"mers.fifo", "t.cbt"}));
}

// In a sticky directory that everyone may write to, a link at an output's name may be another user's: the
// verb refuses it before any work, and neither the link nor the file it leads to changes. A link there that
// another link leads to is refused the same way.
TEST(HostileConditionsTest, LinkInASharedDirectoryIsNotWrittenThrough) {
    WorkDir dir("tools-shared-link");
    const Table table = NumberedTable(50);
    WriteTable(dir / "t.cbt", 25, table);
    WriteMerFile(dir / "mers.txt", table);
    fs::create_directories(dir.path / "shared");
    fs::create_directories(dir.path / "home");
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    E2e::WriteText(dir / "home/res.cbt", "the user's own file");
    E2e::WriteText(dir / "home/res.txt", "the user's own text");
    fs::create_symlink(dir / "home/res.cbt", dir.path / "shared/res.cbt");
    fs::create_symlink(dir / "home/res.txt", dir.path / "shared/res.txt");
    fs::create_symlink(dir / "shared/res.cbt", dir.path / "via.cbt");
    const std::string cause =
        ": is a symbolic link in a directory that everyone may write to (sticky), which is not followed: "
        "remove it or name another file\n";
    auto cases = WritingVerbs(dir, dir / "shared/res.cbt", dir / "shared/res.txt", dir / "t.cbt");
    cases.push_back({"union", dir / "via.cbt", dir / "t.cbt"});
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const E2e::RunResult result = RunTools(args, dir);
        EXPECT_EQ(result.status, 1);
        const std::string named = args[0] == "union" ? args[1] : dir / "shared/res.txt";
        EXPECT_EQ(result.output, named + cause);
        EXPECT_EQ(E2e::ReadFile(dir / "home/res.cbt"), "the user's own file");
        EXPECT_EQ(E2e::ReadFile(dir / "home/res.txt"), "the user's own text");
        EXPECT_TRUE(fs::is_symlink(dir / "shared/res.cbt"));
        EXPECT_TRUE(fs::is_symlink(dir / "shared/res.txt"));
        EXPECT_EQ(E2e::DirEntries(dir.path / "shared").size(), 2u);
        EXPECT_EQ(E2e::DirEntries(dir.path / "home").size(), 2u);
    }
    // A plain file there is the user's to replace, as anywhere.
    fs::remove(dir.path / "shared/res.cbt");
    ASSERT_EQ(RunTools({"union", dir / "shared/res.cbt", dir / "t.cbt"}, dir).status, 0);
    EXPECT_EQ(ReadTable(dir / "shared/res.cbt"), table);
}

} // namespace
