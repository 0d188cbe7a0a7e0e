#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "platform/TempDirectory.h"
#include "platform/FreshDir.h"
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

} // namespace
