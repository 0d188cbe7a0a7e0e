#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

#include "platform/FreshDir.h"
#include "platform/OutputLock.h"
#include "platform/VarnokError.h"

namespace fs = std::filesystem;

namespace {

using CommonCode::OutputLock;

// A second lock on the same file fails at once, naming the file and the holder's process id; once the
// first is released the file is gone and the name can be locked again.
TEST(OutputLockTest, SecondLockFailsAtOnceAndTheFileGoesWithTheHolder) {
    const fs::path dir = TestSupport::FreshDir("outputlock");
    const std::string lockFN = (dir / "run.varnok.lock").string();
    {
        OutputLock first(lockFN);
        EXPECT_TRUE(fs::exists(lockFN));
        try {
            OutputLock second(lockFN);
            ADD_FAILURE() << "a held lock must not be taken twice";
        } catch (const CommonCode::VarnokError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(lockFN + ": another run (process " + std::to_string(::getpid()) + ")", 0),
                      0u)
                << message;
        }
    }
    EXPECT_FALSE(fs::exists(lockFN));
    { OutputLock again(lockFN); }
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

// A lock file left by a run that was killed (nobody holds a lock on it) is taken over and removed with the
// new holder.
TEST(OutputLockTest, FileLeftByAKilledRunIsTakenOver) {
    const fs::path dir = TestSupport::FreshDir("outputlock-left");
    const std::string lockFN = (dir / "run.varnok.lock").string();
    std::ofstream(lockFN) << "1\n";
    { OutputLock lock(lockFN); }
    EXPECT_FALSE(fs::exists(lockFN));
    fs::remove_all(dir);
}

// The lock belongs to the file the name leads to: with the held file moved away, a new lock makes a new
// file under the name and holds it.
TEST(OutputLockTest, TheLockIsOnTheFileTheNameLeadsTo) {
    const fs::path dir = TestSupport::FreshDir("outputlock-moved");
    const std::string lockFN = (dir / "run.varnok.lock").string();
    OutputLock holder(lockFN);
    EXPECT_THROW(OutputLock second(lockFN), CommonCode::VarnokError);
    fs::rename(lockFN, dir / "moved");
    {
        OutputLock next(lockFN);
        const int fd = ::open(lockFN.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0); // held by next
        ::close(fd);
    }
    EXPECT_FALSE(fs::exists(lockFN));
    fs::rename(dir / "moved", lockFN);
    fs::remove_all(dir);
}

} // namespace
