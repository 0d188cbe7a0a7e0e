#include "seqio/MemorySource.h"

#include <gtest/gtest.h>

#include <string>

#include "seqio/FdTextReader.h"

using CommonCode::FdTextReader;
using CommonCode::MemorySource;

namespace {

// Read in pieces of any size, the bytes come out whole and in order, then nothing; messages use the name
// given, and a reader over the bytes sees what it would see in a file holding them.
TEST(MemorySourceTest, GivesItsBytesInOrderUnderItsName) {
    const std::string bytes = std::string("@r\nAC\0GT\n", 9) + std::string(1000, 'x');
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{64}, size_t{5000}}) {
        SCOPED_TRACE(piece);
        MemorySource source("sample 1", bytes);
        EXPECT_EQ(source.Name(), "sample 1");
        std::string got, block(piece, '\0');
        for (size_t n; (n = source.Read(block.data(), piece)) > 0;) {
            EXPECT_TRUE(n == piece || got.size() + n == bytes.size());
            got.append(block, 0, n);
        }
        EXPECT_EQ(got, bytes);
        EXPECT_EQ(source.Read(block.data(), piece), 0u);
        EXPECT_EQ(source.Read(nullptr, 0), 0u);
    }
    for (const std::string& empty : {std::string(), std::string("\n\r\n \t"), std::string("\xEF\xBB\xBF")}) {
        FdTextReader reader(std::make_unique<MemorySource>("empty", empty));
        std::string_view line;
        EXPECT_FALSE(reader.ReadLine(line));
        EXPECT_EQ(reader.FileName(), "empty");
        EXPECT_FALSE(reader.IsCompressed());
    }
}

} // namespace
