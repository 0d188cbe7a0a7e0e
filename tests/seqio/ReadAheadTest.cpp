/*
 * Checks that ReadAhead hands on a source's bytes in order, passes on its error and can be
 * destroyed early. PatternSource computes each byte from its position, so the consumer can verify
 * content without a stored copy. It is passed by reference and declared before the reader, so it
 * outlives it.
 */
#include "seqio/ReadAhead.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using CommonCode::ReadAhead;

namespace {

// A source of total bytes, byte i being i * 7 % 251, that throws once it has produced failAt bytes.
struct PatternSource {
    size_t total;
    // The default is out of reach, so such a source does not fail.
    size_t failAt = SIZE_MAX;
    size_t produced = 0;
    size_t operator()(char* data, size_t length) {
        size_t n = std::min(length, total - produced);
        for (size_t i = 0; i < n; ++i) {
            // Throwing loses the count of bytes already written in this call, so a partly filled
            // block is not delivered.
            if (produced == failAt) throw std::runtime_error("source failed");
            data[i] = static_cast<char>(produced++ * 7 % 251);
        }
        return n;
    }
};

TEST(ReadAheadConcurrent, DeliversTheSourceInOrderForAnyRequestSize) {
    struct Case {
        size_t total, blockSize, request;
    } cases[] = {{0, 16, 5},    {15, 16, 5},          {16, 16, 16},          {17, 16, 3},
                 {1000, 16, 1}, {100000, 4096, 1000}, {100000, 4096, 65536}, {4096 * 3, 4096, 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.blockSize) + "/" +
                     std::to_string(c.request));
        PatternSource pattern{c.total};
        ReadAhead ahead(std::ref(pattern), c.blockSize);
        std::string got, chunk(c.request, '\0');
        for (;;) {
            size_t n = ahead.Read(chunk.data(), chunk.size());
            got.append(chunk, 0, n);
            // A short count means the end. When the total is a multiple of the request, as with 16
            // and 16, a further read returning 0 ends the loop.
            if (n < chunk.size()) break;
        }
        EXPECT_EQ(ahead.Read(chunk.data(), chunk.size()), 0u);
        ASSERT_EQ(got.size(), c.total);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], static_cast<char>(i * 7 % 251)) << i;
    }
}

TEST(ReadAheadConcurrent, SourceErrorReachesTheConsumerAfterTheGoodBytes) {
    PatternSource pattern{100000, 50000};
    ReadAhead ahead(std::ref(pattern), 4096);
    std::string chunk(1024, '\0');
    size_t good = 0;
    try {
        for (;;)
            good += ahead.Read(chunk.data(), chunk.size());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "source failed");
    }
    // 50000 / 4096 is 12 whole blocks, or 49152 bytes, reached in 48 reads of 1024.
    EXPECT_EQ(good, 50000u / 4096 * 4096); // every whole block before the failing one
}

TEST(ReadAheadConcurrent, DestroyedBeforeTheEnd) {
    PatternSource pattern{1 << 24};
    ReadAhead ahead(std::ref(pattern), 4096);
    char byte;
    EXPECT_EQ(ahead.Read(&byte, 1), 1u);
}

} // namespace
