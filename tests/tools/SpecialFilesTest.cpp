#include "tools/ToolsTestSupport.h"

#include <sys/stat.h>

namespace {

using namespace ToolsTest;

const Table kSmall = {{"ACGA", {3, 2}}, {"ACGT", {1, 0}}, {"CCCA", {4, 4}}};

// An output that is a FIFO, or a link to one, would be replaced with a plain file by the rename into place:
// the verb stops before any work, naming it, and leaves it as it was.
TEST(SpecialFilesTest, OutputThatIsNotARegularFileStopsAndStays) {
    WorkDir dir("special-out");
    WriteTable(dir / "t.cbt", 4, kSmall);
    ASSERT_EQ(::mkfifo((dir / "fifo.cbt").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo.cbt", dir.path / "link.txt");
    const std::string cause = ": is not a regular file (a device, FIFO or socket), which the output renamed "
                              "into place would replace\n";
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"dump", dir / "t.cbt", "-o", dir / "fifo.cbt"}, dir / "fifo.cbt"},
        {{"dump", dir / "t.cbt", "-o", dir / "link.txt"}, dir / "link.txt"},
        {{"histo", dir / "t.cbt", "-o", dir / "link.txt"}, dir / "link.txt"},
        {{"query", dir / "t.cbt", "ACGA", "-o", dir / "fifo.cbt"}, dir / "fifo.cbt"},
        {{"union", dir / "fifo.cbt", dir / "t.cbt"}, dir / "fifo.cbt"},
        {{"filter", dir / "fifo.cbt", dir / "t.cbt", "-min", "1"}, dir / "fifo.cbt"},
        {{"cat-tables", dir / "fifo.cbt", dir / "t.cbt"}, dir / "fifo.cbt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.output);
        const E2e::RunResult result = RunTools(c.args, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, c.output + cause);
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "fifo.cbt")));
        EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
        EXPECT_EQ(Leftovers(dir), (std::vector<std::string>{"fifo.cbt", "link.txt", "t.cbt"}));
    }
}

} // namespace
