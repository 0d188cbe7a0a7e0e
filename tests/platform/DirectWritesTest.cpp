#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "platform/BinaryFile.h"
#include "platform/DirectWrites.h"
#include "platform/FreshDir.h"
#include "platform/VarnokError.h"

namespace {

using TestSupport::Contents;

// A reserved file filled by several threads at once, in ranges whose ends fall anywhere (inside one page,
// on page boundaries, across many pages and several staging buffers), after a buffered header: every byte
// lands once and where it belongs, the direct middles and the mapped edges alike.
TEST(DirectWritesTest, RangesFromSeveralThreadsFillTheFileExactly) {
    const auto dir = TestSupport::FreshDir("direct-writes");
    TestSupport::RemoveAtEnd removeDir{dir};
    std::mt19937_64 random(7);
    std::vector<uint64_t> cuts{0};
    // Ranges of 1 byte to 3 MiB, with a few exactly page- and buffer-aligned ones among them.
    const std::vector<uint64_t> sizes{1, 4095, 4096, 4097, 8192, 12, 24, size_t{1} << 20, (size_t{1} << 20) + 4,
                                      3 * (size_t{1} << 20) + 17, 100000, 7};
    for (int i = 0; i < 60; ++i) cuts.push_back(cuts.back() + sizes[random() % sizes.size()]);
    const uint64_t header = 4, total = cuts.back();
    std::string expected(header + total, '\0');
    for (auto& c : expected) c = static_cast<char>(random());

    CommonCode::BinaryWriter writer((dir / "table.XXXXXX").string(), CommonCode::BinaryWriter::Mode::CreateUnique);
    const std::string name = writer.FileName();
    ASSERT_TRUE(writer.Positional());
    writer.Write(expected.data(), header);
    writer.Flush();
    writer.Reserve(header + total);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t r = static_cast<size_t>(t); r + 1 < cuts.size(); r += 4)
                writer.WriteAt(expected.data() + header + cuts[r], cuts[r + 1] - cuts[r], header + cuts[r]);
        });
    for (auto& thread : threads) thread.join();
    writer.Close();
    const std::string written = Contents(name);
    ASSERT_EQ(written.size(), expected.size());
    for (size_t at = 0; at < expected.size(); ++at)
        ASSERT_EQ(written[at], expected[at]) << "first wrong byte at " << at;
}

// Direct writes refuse what is not aligned, naming the file, rather than writing what the file system would
// take only in part; a pipe has no direct path at all.
TEST(DirectWritesTest, MisalignedRangesAreRefusedAndPipesHaveNoDirectPath) {
    const auto dir = TestSupport::FreshDir("direct-writes-align");
    TestSupport::RemoveAtEnd removeDir{dir};
    const std::string name = (dir / "file").string();
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1 << 16), 0);
    const auto direct = CommonCode::DirectWrites::Open(fd, name);
    if (direct) {
        const size_t a = direct->Alignment();
        EXPECT_EQ(a % 4096, 0u);
        const std::string bytes(2 * a, 'x');
        EXPECT_THROW(direct->Write(bytes.data(), a, 1), CommonCode::VarnokError);
        EXPECT_THROW(direct->Write(bytes.data(), a + 1, 0), CommonCode::VarnokError);
        EXPECT_TRUE(direct->Write(bytes.data() + 1, a, a)); // any source address: it is staged
        // Written past the page cache: the page is not resident until read.
        void* map = ::mmap(nullptr, 2 * a, PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_NE(map, MAP_FAILED);
        std::vector<unsigned char> resident(2 * a / 4096);
        ASSERT_EQ(::mincore(map, 2 * a, resident.data()), 0);
        EXPECT_EQ(resident.back() & 1, 0);
        ::munmap(map, 2 * a);
        EXPECT_EQ(Contents(name).substr(a, a), std::string(a, 'x'));
    }
    ::close(fd);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_EQ(CommonCode::DirectWrites::Open(ends[1], "pipe"), nullptr);
    ::close(ends[0]);
    ::close(ends[1]);
}

} // namespace
