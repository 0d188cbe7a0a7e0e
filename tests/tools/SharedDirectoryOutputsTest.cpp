#include "tools/ToolsTestSupport.h"

#include <sys/stat.h>
#include <thread>

namespace {

using namespace ToolsTest;

constexpr uid_t otherUser = 65534; // "another user": the rule compares a name's owner with the euid

const std::string linkCause =
    ": is a symbolic link in a directory that everyone may write to (sticky), which "
    "is not followed: remove it or name another file";
const std::string fifoCause =
    ": is a FIFO of another user (uid 65534) in a directory that everyone may write "
    "to (sticky), which is not written to: remove it or name another file";

// A program run under timeout, so that a run held by a FIFO without a reader ends (status 124) instead of
// holding the test.
E2e::RunResult RunBounded(const std::string& binary, const std::vector<std::string>& args,
                          const WorkDir& dir) {
    std::vector<std::string> argv = {"timeout", "30", binary};
    argv.insert(argv.end(), args.begin(), args.end());
    return E2e::Run(argv, dir / "console.txt");
}

std::string LastLine(const std::string& text) {
    const auto lines = E2e::Lines(text);
    return lines.empty() ? "" : lines.back();
}

// The same rule holds for every output of both programs: in a sticky directory that everyone may write to,
// box/, a link is never followed and another user's FIFO is never written to, whether it is the counter's
// table, -text or -histo or a tool's table, text, TSV or plot. Each is refused with one line and exit
// status 1 before any work, and the planted names, the files they lead to and the directory stay as they
// were. The user's own FIFO there is written to as anywhere, and a link outside box/ is followed as before.
TEST(SharedDirectoryOutputsTest, EveryWriterRefusesPlantedNames) {
    WorkDir dir("shared-outputs");
    const std::string box = dir / "box";
    fs::create_directories(box);
    fs::create_directories(dir.path / "home");
    ASSERT_EQ(::chmod(box.c_str(), 01777), 0);
    // As the other user: mkfifo box/fifo; ln -s fifo box/r.histo; and FIFOs at further output names.
    for (const char* name : {"fifo", "other.fifo", "plot.svg"})
        ASSERT_EQ(::mkfifo((box + "/" + name).c_str(), 0666), 0);
    if (::geteuid() == otherUser || ::chown((box + "/fifo").c_str(), otherUser, otherUser) != 0)
        GTEST_SKIP() << "cannot give a file to another user here (not root)";
    for (const char* name : {"other.fifo", "plot.svg"})
        ASSERT_EQ(::chown((box + "/" + name).c_str(), otherUser, otherUser), 0);
    E2e::WriteText(dir / "home/own.txt", "the user's own");
    fs::create_symlink("fifo", box + "/r.histo");
    fs::create_symlink(dir / "home/own.txt", box + "/t_25.cbt");
    fs::create_symlink(dir / "home/own.txt", box + "/link.svg");
    fs::create_symlink(dir / "home/own.txt", box + "/link.cbt");
    for (const char* name : {"r.histo", "t_25.cbt", "link.svg", "link.cbt"})
        ASSERT_EQ(::lchown((box + "/" + name).c_str(), otherUser, otherUser), 0);
    const std::vector<std::string> planted = E2e::DirEntries(box);

    TestSupport::ReadSimulator sim(29);
    E2e::WriteText(dir / "reads.fq", E2e::FastqText(sim.Reads(sim.RandomBases(3000), 200, 90, 0.01)));
    std::mt19937_64 rng(29);
    WriteTable(dir / "t.cbt", 25, RandomTable(rng, 25, 300, true, 50));

    const std::string reads = dir / "reads.fq", table = dir / "t.cbt";
    const struct {
        std::string binary;
        std::vector<std::string> args;
        std::string refused; // the name the line starts with
        std::string cause;
    } cases[] = {
        {VARNOK_BINARY,
         {box + "/r", reads, "-k", "25", "-quiet", "-text", box + "/r.txt", "-histo", box + "/r.histo"},
         box + "/r.histo",
         linkCause},
        {VARNOK_BINARY,
         {box + "/r", reads, "-k", "25", "-quiet", "-histo", box + "/other.fifo"},
         box + "/other.fifo",
         fifoCause},
        {VARNOK_BINARY,
         {box + "/r", reads, "-k", "25", "-quiet", "-text", box + "/other.fifo"},
         box + "/other.fifo",
         fifoCause},
        {VARNOK_BINARY, {box + "/t", reads, "-k", "25", "-quiet"}, box + "/t_25.cbt", linkCause},
        {VARNOK_TOOLS_BINARY, {"spectrum", table, "-o", box + "/link.svg"}, box + "/link.svg", linkCause},
        {VARNOK_TOOLS_BINARY, {"spectrum", table, "-o", box + "/plot.svg"}, box + "/plot.svg", fifoCause},
        {VARNOK_TOOLS_BINARY,
         {"profile", table, "--tsv", box + "/other.fifo"},
         box + "/other.fifo",
         fifoCause},
        {VARNOK_TOOLS_BINARY, {"dump", table, "-o", box + "/other.fifo"}, box + "/other.fifo", fifoCause},
        {VARNOK_TOOLS_BINARY, {"histo", table, "-o", box + "/other.fifo"}, box + "/other.fifo", fifoCause},
        {VARNOK_TOOLS_BINARY, {"union", box + "/link.cbt", table}, box + "/link.cbt", linkCause},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const E2e::RunResult result = RunBounded(c.binary, c.args, dir);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(LastLine(result.output), c.refused + c.cause) << result.output;
        auto names = E2e::DirEntries(box);
        std::sort(names.begin(), names.end());
        auto expected = planted;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(E2e::ReadFile(dir / "home/own.txt"), "the user's own");
        EXPECT_TRUE(fs::is_fifo(box + "/plot.svg"));
    }

    // The user's own FIFO in box/ takes the histogram, and a link outside box/ is followed: the file it
    // leads to is replaced (--force) and the link stays.
    ASSERT_EQ(::mkfifo((box + "/own.fifo").c_str(), 0600), 0);
    std::string histogram;
    std::thread reader([&] { histogram = E2e::ReadFile(box + "/own.fifo"); });
    const E2e::RunResult own = RunBounded(
        VARNOK_BINARY, {dir / "own", reads, "-k", "25", "-quiet", "-histo", box + "/own.fifo"}, dir);
    reader.join();
    EXPECT_EQ(own.status, 0) << own.output;
    EXPECT_EQ(histogram.rfind("1\t", 0), 0u) << histogram;
    fs::create_symlink(dir / "home/own.txt", dir / "home/plot.svg");
    const E2e::RunResult followed =
        RunBounded(VARNOK_TOOLS_BINARY, {"spectrum", table, "-o", dir / "home/plot.svg", "--force"}, dir);
    EXPECT_EQ(followed.status, 0) << followed.output;
    EXPECT_TRUE(fs::is_symlink(dir / "home/plot.svg"));
    EXPECT_EQ(E2e::ReadFile(dir / "home/own.txt").rfind("<?xml", 0), 0u);
}

} // namespace
