#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <unistd.h>

#include "platform/FreshDir.h"
#include "platform/InterruptCleanup.h"

namespace fs = std::filesystem;

namespace {

using CommonCode::InterruptCleanup;
using TestSupport::FreshDir;

std::string ReadFileText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A registered staging file of dir, holding "new".
std::string MakeStaging(const fs::path& dir) {
    return InterruptCleanup::CreateRegistered([&] {
        const std::string name = (dir / "out.txt.part").string();
        std::ofstream(name) << "new";
        return name;
    });
}

// Each case runs in a child process, as the watcher ends the process (or not) and its registry is the
// process's.

// A stop before the outputs are committed removes every registered path, the run's own directory only when
// it is empty (last, after the files in it), and ends the process with 128 + the signal number; the final
// name keeps its earlier file.
TEST(InterruptCleanupTest, StopBeforeTheCommitRemovesAndEnds) {
    const fs::path dir = FreshDir("interrupt-before");
    std::ofstream(dir / "out.txt") << "old";
    const auto child = [&] {
        InterruptCleanup watcher;
        if (InterruptCleanup::CreateRegisteredDirectory((dir / "made").string()) != 0 ||
            InterruptCleanup::CreateRegisteredDirectory((dir / "made" / "inner").string()) != 0 ||
            InterruptCleanup::CreateRegisteredDirectory((dir / "kept").string()) != 0 ||
            InterruptCleanup::CreateRegisteredDirectory((dir / "kept").string()) != EEXIST)
            std::_Exit(2);
        std::ofstream(dir / "kept" / "someone-elses") << "x";
        MakeStaging(dir);
        InterruptCleanup::CreateRegistered([&] {
            std::ofstream((dir / "made" / "inner" / "staged").string()) << "x";
            return (dir / "made" / "inner" / "staged").string();
        });
        ::kill(::getpid(), SIGTERM);
        for (;;)
            ::pause();
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(143), "stopped by SIGTERM; temporary files removed");
    EXPECT_EQ(ReadFileText(dir / "out.txt"), "old");
    EXPECT_FALSE(fs::exists(dir / "out.txt.part"));
    EXPECT_FALSE(fs::exists(dir / "made"));
    EXPECT_TRUE(fs::exists(dir / "kept" / "someone-elses"));
    fs::remove_all(dir);
}

// Once the outputs are renamed into place the run has succeeded: a stop then is taken and ignored (the
// child waits until the watcher has taken it, so the case does not depend on timing), nothing is removed,
// and the process ends with its own status.
TEST(InterruptCleanupTest, StopAfterTheCommitChangesNothing) {
    const fs::path dir = FreshDir("interrupt-after");
    std::ofstream(dir / "out.txt") << "old";
    const auto child = [&] {
        InterruptCleanup watcher;
        if (InterruptCleanup::CreateRegisteredDirectory((dir / "made").string()) != 0) std::_Exit(5);
        const std::string staging = MakeStaging(dir);
        if (InterruptCleanup::Committed()) std::_Exit(2);
        InterruptCleanup::RenameRegistered({{staging, (dir / "out.txt").string()}});
        if (!InterruptCleanup::Committed()) std::_Exit(3);
        const int before = InterruptCleanup::NoOfIgnoredStops();
        ::kill(::getpid(), SIGTERM);
        while (InterruptCleanup::NoOfIgnoredStops() == before)
            sched_yield();
        std::_Exit(fs::exists(dir / "made") ? 0 : 4);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFileText(dir / "out.txt"), "new");
    fs::remove_all(dir);
}

} // namespace
