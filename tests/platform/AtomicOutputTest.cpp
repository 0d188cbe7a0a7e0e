#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/AtomicOutput.h"
#include "platform/VarnokError.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AtomicOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("varnok-atomic-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        target = (dir / "out.txt").string();
        std::ofstream(target) << "old";
    }
    void TearDown() override { fs::remove_all(dir); }
    size_t FilesInDir() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }
    fs::path dir;
    std::string target;
};

TEST_F(AtomicOutputTest, OldFileUntouchedUntilCommitThenReplacedWithUmaskPermissions) {
    mode_t old = ::umask(027);
    {
        CommonCode::AtomicOutput out(target);
        out.Writer().Write("new", 3);
        out.Close();
        EXPECT_EQ(ReadAll(target), "old");
        EXPECT_EQ(ReadAll(out.TempFN()), "new"); // readable back before the rename
        struct stat st {};
        ASSERT_EQ(::stat(out.TempFN().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        out.Commit();
    }
    ::umask(old);
    EXPECT_EQ(ReadAll(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(AtomicOutputTest, UncommittedOutputLeavesNothingAndKeepsTheOldFile) {
    {
        CommonCode::AtomicOutput out(target);
        out.Writer().Write("partial", 7);
    }
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(AtomicOutputTest, UnwritableDirectoryNamesTheFile) {
    try {
        CommonCode::AtomicOutput out((dir / "missing" / "out.txt").string());
        FAIL() << "expected an error";
    } catch (const CommonCode::VarnokError& error) {
        EXPECT_NE(std::string(error.what()).find("missing/out.txt"), std::string::npos);
    }
}

} // namespace
