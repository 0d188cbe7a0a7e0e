#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/FreshDir.h"
#include "platform/MappedFileGuard.h"

namespace {

constexpr size_t fileBytes = 64 * 4096;

// A file of fileBytes bytes of value 7, mapped read-only; the mapping is undone when the object goes.
struct MappedFile {
    explicit MappedFile(const std::string& fileName) : fileName(fileName) {
        std::ofstream(fileName, std::ios::binary) << std::string(fileBytes, '\7');
        const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        data = static_cast<const volatile unsigned char*>(
            ::mmap(nullptr, fileBytes, PROT_READ, MAP_PRIVATE, fd, 0));
        ::close(fd);
    }
    ~MappedFile() { ::munmap(const_cast<unsigned char*>(data), fileBytes); }
    std::string fileName;
    const volatile unsigned char* data;
};

// A read past the end of a guarded mapping whose file was cut short reads zeros and marks the guard; the
// part still in the file reads as it was.
TEST(MappedFileGuardTest, ReadPastTheEndOfATruncatedFileIsFlagged) {
    const auto dir = TestSupport::FreshDir("mapped-guard");
    TestSupport::RemoveAtEnd removal{dir};
    MappedFile file((dir / "table").string());
    ASSERT_NE(file.data, MAP_FAILED);
    CommonCode::MappedFileGuard guard(const_cast<unsigned char*>(file.data), fileBytes);
    EXPECT_EQ(file.data[fileBytes - 1], 7);
    EXPECT_FALSE(guard.Shrunk());
    ASSERT_EQ(::truncate(file.fileName.c_str(), 4096), 0);
    EXPECT_EQ(file.data[100], 7);
    EXPECT_FALSE(guard.Shrunk());
    EXPECT_EQ(file.data[fileBytes - 1], 0);
    EXPECT_EQ(file.data[10 * 4096], 0);
    EXPECT_TRUE(guard.Shrunk());
}

// A bus error in a mapping that no guard covers keeps its default action.
TEST(MappedFileGuardDeathTest, UnguardedMappingStillDiesOfABusError) {
    const auto dir = TestSupport::FreshDir("mapped-unguarded");
    TestSupport::RemoveAtEnd removal{dir};
    MappedFile guarded((dir / "guarded").string());
    CommonCode::MappedFileGuard guard(const_cast<unsigned char*>(guarded.data), fileBytes);
    MappedFile file((dir / "other").string());
    ASSERT_EQ(::truncate(file.fileName.c_str(), 0), 0);
    EXPECT_EXIT((void)file.data[5000], testing::KilledBySignal(SIGBUS), "");
}

} // namespace
