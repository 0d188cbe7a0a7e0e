#include "tools/ToolsTestSupport.h"

#include <csignal>
#include <sys/wait.h>

namespace {

using namespace ToolsTest;

// The names in dir that begin with prefix.
std::vector<std::string> NamesStartingWith(const WorkDir& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& name : E2e::DirEntries(dir.path))
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    return names;
}

// A verb killed by SIGKILL while writing its output leaves the output's temporary file. The next verb that
// writes the same output names it with its size, as the counter does, and leaves it; with --tmp-clean it
// removes it instead. Both then write their output as usual. A table verb (union) and a text verb (dump -o)
// alike; query, killed while it waits for k-mers on a FIFO, is caught surely in the middle of its output.
TEST(StaleToolTemporariesTest, TemporaryOfAKilledVerbIsReportedAndCleaned) {
    WorkDir dir("tools-stale-parts");
    std::mt19937_64 rng(37);
    const Table big = RandomTable(rng, 25, 500000, false, 100);
    WriteTable(dir / "big.ncbt", 25, big);
    const Table small = RandomTable(rng, 25, 100, false, 100);
    WriteTable(dir / "small.ncbt", 25, small);
    ASSERT_EQ(::mkfifo((dir / "mers.fifo").c_str(), 0600), 0);
    const struct {
        std::string output;
        std::vector<std::string> killed; // the run killed once its temporary file is there
        std::vector<std::string> next;   // the next run writing the same output
    } cases[] = {
        {"u.ncbt",
         {"union", dir / "u.ncbt", dir / "big.ncbt", dir / "big.ncbt"},
         {"union", dir / "u.ncbt", dir / "small.ncbt"}},
        {"d.txt",
         {"dump", dir / "big.ncbt", "-o", dir / "d.txt"},
         {"dump", dir / "small.ncbt", "-o", dir / "d.txt"}},
        {"q.txt",
         {"query", dir / "small.ncbt", "-f", dir / "mers.fifo", "-o", dir / "q.txt"},
         {"query", dir / "small.ncbt", small.begin()->first, "-o", dir / "q.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> argv = {VARNOK_TOOLS_BINARY};
        argv.insert(argv.end(), c.killed.begin(), c.killed.end());
        const pid_t pid = E2e::Start(argv, dir / "killed.txt");
        ASSERT_GT(pid, 0);
        int fifo = -1;
        if (c.killed[0] == "query") { // holds query in its run until the kill
            fifo = ::open((dir / "mers.fifo").c_str(), O_WRONLY);
            ASSERT_GE(fifo, 0);
        }
        int status = 0;
        while (NamesStartingWith(dir, c.output + ".part.").empty() && ::waitpid(pid, &status, WNOHANG) == 0)
            ::usleep(200);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_EQ(E2e::Wait(pid), 256 + SIGKILL) << E2e::ReadFile(dir / "killed.txt");
        if (fifo >= 0) ::close(fifo);
        const std::vector<std::string> stale = NamesStartingWith(dir, c.output + ".part.");
        ASSERT_EQ(stale.size(), 1u);
        const std::string path = dir / stale[0];

        for (const bool clean : {false, true}) {
            SCOPED_TRACE(clean ? "--tmp-clean" : "reported");
            std::vector<std::string> next = c.next;
            if (clean) next.push_back("--tmp-clean");
            next.push_back("--force");
            const E2e::RunResult result = RunTools(next, dir);
            ASSERT_EQ(result.status, 0) << result.output;
            const std::string expected =
                clean
                    ? path +
                          ": removed the temporary file of an earlier run that was killed while writing it, "
                    : path + ": temporary file of an earlier run that was killed while writing it, ";
            const auto lines = E2e::Lines(E2e::ReadFile(dir / "console.txt"));
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
            EXPECT_EQ(lines[0].find("; --tmp-clean removes it") != std::string::npos, !clean) << lines[0];
            EXPECT_EQ(fs::exists(path), !clean);
            EXPECT_TRUE(fs::exists(dir / c.output));
        }
        EXPECT_TRUE(NamesStartingWith(dir, c.output + ".part.").empty());
    }
    EXPECT_EQ(ReadTable(dir / "u.ncbt"), small);
}

} // namespace
