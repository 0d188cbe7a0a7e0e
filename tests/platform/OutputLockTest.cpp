#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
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

// The lock file gets the process id written over its contents, so a name planted in a shared directory is
// never taken: another user's file there keeps its bytes, and no FIFO or other special file is taken
// anywhere. The user's own file left there by a killed run is taken over as elsewhere.
TEST(OutputLockTest, PlantedLockNamesInASharedDirectoryAreRefusedUntouched) {
    const fs::path dir = TestSupport::FreshDir("outputlock-shared");
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string fifoFN = (dir / "fifo.varnok.lock").string();
    ASSERT_EQ(::mkfifo(fifoFN.c_str(), 0600), 0);
    EXPECT_THROW(OutputLock lock(fifoFN), CommonCode::VarnokError);
    EXPECT_TRUE(fs::is_fifo(fifoFN));

    const std::string ownFN = (shared / "own.varnok.lock").string();
    std::ofstream(ownFN) << "1\n";
    { OutputLock lock(ownFN); }
    EXPECT_FALSE(fs::exists(ownFN));

    const std::string otherFN = (shared / "other.varnok.lock").string();
    std::ofstream(otherFN) << "another user's words\n";
    if (::geteuid() != 65534 && ::chown(otherFN.c_str(), 65534, 65534) == 0) {
        try {
            OutputLock lock(otherFN);
            ADD_FAILURE() << "another user's file in a shared directory must not be taken as a lock";
        } catch (const CommonCode::VarnokError& error) {
            EXPECT_NE(std::string(error.what()).find(otherFN + ": is a file of another user (uid 65534)"),
                      std::string::npos)
                << error.what();
        }
        std::ifstream in(otherFN);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "another user's words");
    }
    fs::remove_all(dir);
}

} // namespace
