#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Staging names carry no process id: an earlier run of the same id (PID 1 in a container) killed without
// clean-up leaves files that a new run must not meet. Outputs of one final name held at once get different
// names, each beginning with the final name.
TEST_F(AtomicOutputTest, StagingNamesAreUnpredictableAndDistinct) {
    const std::string pid = std::to_string(::getpid());
    std::ofstream(target + ".part." + pid + ".0") << "left by a killed run";
    std::ofstream(target + ".part." + pid + ".1") << "left by a killed run";
    std::vector<std::unique_ptr<CommonCode::AtomicOutput>> outputs;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        outputs.push_back(std::make_unique<CommonCode::AtomicOutput>(target));
        const std::string& name = outputs.back()->TempFN();
        EXPECT_EQ(name.rfind(target + ".part.", 0), 0u) << name;
        EXPECT_EQ(name.size(), target.size() + 6 + 6) << name;
        EXPECT_EQ(name.substr(target.size()).find(pid), std::string::npos) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), outputs.size());
    outputs.back()->Writer().Write("new", 3);
    outputs.back()->Commit();
    EXPECT_EQ(ReadAll(target), "new");
}

// A FIFO as the final name is written through directly: nothing is staged beside it, the reader gets every
// byte, and neither Commit nor the destructor removes or replaces the FIFO.
TEST_F(AtomicOutputTest, FifoIsStreamedNotStaged) {
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = ReadAll(fifo); });
    {
        CommonCode::AtomicOutput out(fifo, CommonCode::AtomicOutput::Streaming::allowed);
        EXPECT_TRUE(out.Streamed());
        EXPECT_EQ(out.TempFN(), fifo);
        EXPECT_EQ(FilesInDir(), 2u); // out.txt and the FIFO
        out.Writer().Write("streamed", 8);
        CommonCode::AtomicOutput::CommitAll({&out});
    }
    reader.join();
    EXPECT_EQ(received, "streamed");
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Stream targets are the names a rename must not replace: pipes and devices, and the names of open
// descriptors whatever they lead to (standard output may be a plain file). Plain files, links to them and
// names not there yet are staged as usual; so is a FIFO when streaming is not allowed.
TEST_F(AtomicOutputTest, StreamTargetsAreDevicesPipesAndDescriptorNames) {
    using CommonCode::AtomicOutput;
    fs::create_symlink(target, dir / "link");
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& name : {std::string("/dev/stdout"), std::string("/dev/null"),
                                    std::string("/proc/self/fd/1"), std::string("/dev/fd/2"), fifo})
        EXPECT_TRUE(AtomicOutput::IsStreamTarget(name)) << name;
    for (const std::string& name : {target, (dir / "link").string(), (dir / "missing").string()})
        EXPECT_FALSE(AtomicOutput::IsStreamTarget(name)) << name;
    {
        AtomicOutput out(fifo);
        EXPECT_FALSE(out.Streamed());
        EXPECT_EQ(out.TempFN().rfind(fifo + ".part.", 0), 0u);
    }
    EXPECT_EQ(FilesInDir(), 3u);
}

// With SIGXFSZ ignored, as the program sets it, a write past the file-size limit is an ordinary write error
// naming the file, and the uncommitted staging file goes. Run in a child, whose limit and signal
// disposition end with it.
TEST_F(AtomicOutputTest, FileSizeLimitIsAWriteErrorNamingTheFile) {
    const auto child = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
        try {
            CommonCode::AtomicOutput out(target);
            const std::string block(1000, 'x');
            for (int i = 0; i < 10; ++i)
                out.Writer().Write(block.data(), block.size());
            out.Close();
        } catch (const CommonCode::VarnokError& error) {
            const std::string message = error.what();
            const bool named = message.find(target + ".part.") == 0;
            const bool cause = message.find("File too large") != std::string::npos;
            std::_Exit(named && cause && FilesInDir() == 1 ? 0 : 3);
        }
        std::_Exit(4);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadAll(target), "old");
}

} // namespace
