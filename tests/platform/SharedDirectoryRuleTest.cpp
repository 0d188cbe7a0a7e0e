#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/FreshDir.h"
#include "platform/SharedDirectoryRule.h"
#include "platform/VarnokError.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t otherUser = 65534; // nobody: "another user" for a test that runs as any other

// The message CheckOutputName throws for name, or "" when it passes.
std::string Refusal(const std::string& name) {
    try {
        CommonCode::SharedDirectoryRule::CheckOutputName(name);
        return "";
    } catch (const CommonCode::VarnokError& error) {
        return error.what();
    }
}

// In a sticky directory that everyone may write to, shared/, and in a private one, home/: names that another
// user may have planted are refused, the user's own names pass. Another user's name is made by chown, which
// needs root (as CI runs); elsewhere the test is skipped.
TEST(SharedDirectoryRuleTest, PlantedNamesInAStickyDirectoryAreRefused) {
    const fs::path dir = TestSupport::FreshDir("shared-rule");
    const TestSupport::RemoveAtEnd removeDir{dir};
    const std::string shared = (dir / "shared").string(), home = (dir / "home").string();
    fs::create_directories(shared);
    fs::create_directories(home);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_directories(dir / "open");
    ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0); // everyone may write, but not sticky
    ASSERT_EQ(::mkfifo((shared + "/other.fifo").c_str(), 0666), 0);
    if (::geteuid() == otherUser || ::chown((shared + "/other.fifo").c_str(), otherUser, otherUser) != 0)
        GTEST_SKIP() << "cannot give a file to another user here (not root)";
    ASSERT_EQ(::mkfifo((shared + "/own.fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "open/other.fifo").c_str(), 0666), 0);
    ASSERT_EQ(::chown((dir / "open/other.fifo").c_str(), otherUser, otherUser), 0);
    { std::ofstream(home + "/file.txt") << "the user's own"; }
    { std::ofstream(shared + "/own.txt") << "the user's own there"; }
    { std::ofstream(shared + "/other.txt") << "another user's"; }
    ASSERT_EQ(::chown((shared + "/other.txt").c_str(), otherUser, otherUser), 0);
    fs::create_symlink(home + "/file.txt", shared + "/link.txt");
    ASSERT_EQ(::lchown((shared + "/link.txt").c_str(), otherUser, otherUser), 0);
    fs::create_symlink(home + "/file.txt", shared + "/own-link.txt");
    fs::create_symlink(shared + "/link.txt", home + "/via.txt");
    fs::create_symlink(shared + "/other.fifo", home + "/to-other.fifo");
    fs::create_symlink(shared + "/own.fifo", home + "/to-own.fifo");
    fs::create_symlink(home + "/file.txt", home + "/link.txt");

    const std::string link =
        ": is a symbolic link in a directory that everyone may write to (sticky), which is not followed: "
        "remove it or name another file";
    const std::string otherFifo =
        ": is a FIFO of another user (uid 65534) in a directory that everyone may "
        "write to (sticky), which is not written to: remove it or name another file";
    const struct {
        std::string name;
        std::string cause; // "" when the name passes
    } cases[] = {
        {shared + "/absent.txt", ""}, {shared + "/own.txt", ""},
        {shared + "/other.txt", ""}, // a regular file is renamed over, never written through
        {shared + "/own.fifo", ""},   {shared + "/other.fifo", otherFifo},
        {shared + "/link.txt", link}, {shared + "/own-link.txt", link},
        {home + "/via.txt", link},    {home + "/to-other.fifo", otherFifo},
        {home + "/to-own.fifo", ""},  {home + "/link.txt", ""},
        {home + "/file.txt", ""},     {(dir / "open/other.fifo").string(), ""},
        {"/dev/stdout", ""},          {"/dev/null", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Refusal(c.name), c.cause.empty() ? "" : c.name + c.cause);
    }
    // A device of another user there is refused as a FIFO is.
    ASSERT_EQ(::mknod((shared + "/other.dev").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    ASSERT_EQ(::chown((shared + "/other.dev").c_str(), otherUser, otherUser), 0);
    EXPECT_NE(Refusal(shared + "/other.dev").find(": is a device of another user (uid 65534)"),
              std::string::npos);
}

// With the descriptor opened on the name, the name must still lead to that file: one swapped in between is
// refused.
TEST(SharedDirectoryRuleTest, NameSwappedAfterTheOpenIsRefused) {
    const fs::path dir = TestSupport::FreshDir("shared-rule-swap");
    const TestSupport::RemoveAtEnd removeDir{dir};
    const std::string name = (dir / "out.txt").string();
    { std::ofstream(name) << "first"; }
    const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NO_THROW(CommonCode::SharedDirectoryRule::CheckOutputName(name, fd));
    fs::remove(name);
    EXPECT_THROW(CommonCode::SharedDirectoryRule::CheckOutputName(name, fd), CommonCode::VarnokError);
    { std::ofstream(name) << "second"; }
    EXPECT_THROW(CommonCode::SharedDirectoryRule::CheckOutputName(name, fd), CommonCode::VarnokError);
    ::close(fd);
    const int out = ::open("/dev/stdout", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    EXPECT_NO_THROW(CommonCode::SharedDirectoryRule::CheckOutputName("/dev/stdout", out));
    ::close(out);
}

} // namespace
