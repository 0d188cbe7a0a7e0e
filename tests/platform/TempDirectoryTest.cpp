#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/FreshDir.h"
#include "platform/TempDirectory.h"
#include "platform/VarnokError.h"

namespace fs = std::filesystem;

namespace {

using TestSupport::FreshDir;

TEST(TempDirectoryTest, PrivateDirectoryRemovedWithItsFiles) {
    fs::path parent = FreshDir("tempdir");
    std::string path;
    {
        CommonCode::TempDirectory dir(parent.string()); // no trailing '/': one is added
        path = dir.Path();
        ASSERT_EQ(path.back(), '/');
        EXPECT_EQ(fs::path(path).parent_path().parent_path(), parent);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::ofstream(path + "a.tmp") << "x";
        fs::create_directories(path + "sub");
        std::ofstream(path + "sub/b.tmp") << "y";
    }
    EXPECT_FALSE(fs::exists(fs::path(path)));
    EXPECT_TRUE(fs::is_empty(parent));
    fs::remove_all(parent);
}

TEST(TempDirectoryTest, TwoRunsGetDifferentDirectories) {
    fs::path parent = FreshDir("tempdir2");
    const TestSupport::RemoveAtEnd removeParent{parent};
    CommonCode::TempDirectory a(parent.string() + "/"), b(parent.string() + "/");
    EXPECT_NE(a.Path(), b.Path());
    EXPECT_EQ(a.Path().find("//"), std::string::npos);
}

TEST(TempDirectoryTest, MissingParentNamesTheDirectory) {
    try {
        CommonCode::TempDirectory dir("/nonexistent-varnok-dir/");
        FAIL() << "expected an error";
    } catch (const CommonCode::VarnokError& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent-varnok-dir/"), std::string::npos);
    }
}

// A child process makes its private directory and is then killed without clean-up, as SIGKILL or the
// out-of-memory killer ends a run: its directory is reported with the child's process id and the bytes
// in it, and can be removed. The directory of a run still going (this process's own) is not reported, nor
// one without an owner file, nor anything not named as ours.
TEST(TempDirectoryTest, DirectoryOfAKilledRunIsFoundAndRemovedAndALiveOneIsNot) {
    fs::path parent = FreshDir("tempdir-abandoned");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        auto* dir = new CommonCode::TempDirectory(parent.string()); // never destroyed: the child is killed
        std::ofstream(dir->Path() + "run.tmp") << std::string(5000, 'x');
        const char done = 1;
        (void)!::write(ready[1], &done, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::close(ready[0]);

    CommonCode::TempDirectory live(parent.string());
    fs::create_directories(parent / "varnok-tmp.noowner");
    fs::create_directories(parent / "other-dir");
    std::ofstream(parent / "other-dir" / "owner") << "1\n";
    EXPECT_TRUE(CommonCode::TempDirectory::FindAbandoned(parent.string()).empty()); // the child still runs

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto abandoned = CommonCode::TempDirectory::FindAbandoned(parent.string());
    ASSERT_EQ(abandoned.size(), 1u);
    EXPECT_EQ(abandoned[0].ownerPid, std::to_string(child));
    EXPECT_EQ(abandoned[0].bytes, 5000u + std::to_string(child).size() + 1); // run.tmp and the owner file
    EXPECT_EQ(fs::path(abandoned[0].path).parent_path(), parent);
    EXPECT_NE(abandoned[0].path + "/", live.Path());

    using Removal = CommonCode::TempDirectory::Removal;
    EXPECT_EQ(CommonCode::TempDirectory::RemoveAbandoned(live.Path().substr(0, live.Path().size() - 1)),
              Removal::goneMeanwhile);
    EXPECT_TRUE(fs::exists(live.Path()));
    EXPECT_EQ(CommonCode::TempDirectory::RemoveAbandoned(abandoned[0].path), Removal::removed);
    EXPECT_FALSE(fs::exists(abandoned[0].path));
    EXPECT_TRUE(CommonCode::TempDirectory::FindAbandoned(parent.string()).empty());
    EXPECT_TRUE(fs::exists(parent / "varnok-tmp.noowner"));
    fs::remove_all(parent);
}

} // namespace
