/*
 * Exercises the writer on a descriptor that the caller opened, and the reader's mix of sequential
 * and positioned reads, each on a small file whose bytes are compared exactly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/BinaryFile.h"
#include "platform/FreshDir.h"

using TestSupport::Contents;

// A writer over a borrowed descriptor (standard output) writes through it and leaves it open.
TEST(BinaryFileTest, BorrowedDescriptorStaysOpen) {
    const auto dir = TestSupport::FreshDir("binaryfile-borrowed");
    const std::string fn = (dir / "out.txt").string();
    const int fd = ::open(fn.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    {
        CommonCode::BinaryWriter writer(fd, "standard output", 4);
        writer.Write("abcdef", 6);
        writer.Write("gh", 2);
        writer.Close();
    }
    // Succeeds only if neither Close nor the destructor closed the descriptor; the mark lands
    // after the eight bytes already written.
    EXPECT_EQ(::write(fd, "!", 1), 1);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(Contents(fn), "abcdefgh!");
    std::filesystem::remove_all(dir);
}

TEST(BinaryFileTest, ReadAtAndSeekLeaveTheOtherPositionAlone) {
    const auto dir = TestSupport::FreshDir("binaryfile-readat");
    const std::string fn = (dir / "in.bin").string();
    std::ofstream(fn, std::ios::binary) << "0123456789";
    CommonCode::BinaryReader reader(fn, 3);
    char two[2], four[4];
    ASSERT_TRUE(reader.ReadExact(two, 2));
    EXPECT_EQ(std::string(two, 2), "01");
    ASSERT_TRUE(reader.ReadExactAt(four, 4, 5));
    EXPECT_EQ(std::string(four, 4), "5678");
    // Bytes 8 to 11 are asked of a 10-byte file, so this fails, and the next sequential read must
    // still give "23".
    EXPECT_FALSE(reader.ReadExactAt(four, 4, 8));
    ASSERT_TRUE(reader.ReadExact(two, 2));
    EXPECT_EQ(std::string(two, 2), "23");
    // Seek, unlike ReadExactAt, does move the sequential position.
    reader.Seek(7);
    ASSERT_TRUE(reader.ReadExact(two, 2));
    EXPECT_EQ(std::string(two, 2), "78");
    std::filesystem::remove_all(dir);
}
