// ReadSpill: blocks appended by many threads at once and taken back by many threads at once, each block by
// exactly one, and the file gone with the object.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ReadSimulator.h"
#include "platform/TempDirectory.h"
#include "platform/VarnokError.h"
#include "varnok/ReadSpill.h"
#include "varnok/SpillBlock.h"

namespace {

using Varnok::SpillBlock;

// Every k-mer of the block's fragments, in stored form.
void TileAll(const SpillBlock& block, int32_t k, std::vector<uint64_t>& out) {
    // Reused for every fragment: Tile writes through the bare pointer and returns how many k-mers
    // it stored, so only the first n entries belong to the current fragment.
    std::vector<uint64_t> merSet(SpillBlock::maxFragment);
    // The fragments' bases lie one behind the other, so the start of each is the sum of the
    // lengths before it. It must advance by the full length even when a fragment yields no k-mer.
    int64_t firstBase = 0;
    for (int32_t f = 0; f < block.NoFragments(); ++f) {
        const int32_t n = block.Tile(firstBase, block.Lengths()[f], k, true, {}, merSet.data());
        out.insert(out.end(), merSet.begin(), merSet.begin() + n);
        firstBase += block.Lengths()[f];
    }
}

// Both sides go through the same AddRead and Tile, once with a spill for each thread's reads and
// once with a single shared spill, so the comparison is about what the sharing does to the blocks.
TEST(ReadSpillTest, BlocksWrittenAndTakenByManyThreadsAreEachReadOnce) {
    CommonCode::TempDirectory dir{std::filesystem::temp_directory_path().string()};
    const int32_t k = 21, noThreads = 6;
    TestSupport::ReadSimulator sim(5);
    std::vector<std::vector<std::string>> readsOf(noThreads);
    for (auto& reads : readsOf)
        for (int r = 0; r < 9000; ++r)
            reads.push_back(sim.RandomBases(100 + static_cast<size_t>(r % 200)));

    // The k-mers each thread's reads give through a spill of their own, one thread alone.
    std::vector<uint64_t> expected;
    for (int32_t t = 0; t < noThreads; ++t) {
        Varnok::ReadSpill alone(dir.Path() + "alone" + std::to_string(t));
        auto block = std::make_unique<SpillBlock>();
        for (const std::string& read : readsOf[t])
            block->AddRead(read, k, alone);
        // AddRead leaves the last, partly filled block in memory; without this flush its reads
        // would be missing from the spill.
        block->Flush(alone);
        // Taking starts at the first block only after a rewind, and it must follow the last flush.
        alone.Rewind();
        while (alone.TakeBlock(*block))
            TileAll(*block, k, expected);
    }
    // Threads take blocks in no fixed order, so both lists are sorted before they are compared.
    // Duplicates stay in, so a block taken twice or lost changes the list.
    std::sort(expected.begin(), expected.end());

    const std::string path = dir.Path() + "shared";
    {
        // The inner scope ends the spill's life before the last check, which expects its file to
        // be gone.
        Varnok::ReadSpill spill(path);
        std::vector<std::thread> writers;
        for (int32_t t = 0; t < noThreads; ++t)
            writers.emplace_back([&, t] {
                // Each writer fills a block of its own, so the spill is the only object they write
                // to together.
                auto block = std::make_unique<SpillBlock>();
                for (const std::string& read : readsOf[t])
                    block->AddRead(read, k, spill);
                block->Flush(spill);
            });
        // All writers must be done before the block count, the file size and the rewind below mean
        // anything.
        for (std::thread& w : writers)
            w.join();
        // At least two blocks a thread, 12 in all, so that blocks of different threads can
        // interleave in the file.
        EXPECT_GE(spill.NoBlocks(), 2 * noThreads);
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), spill.Bytes());

        // The second round shows that taking blocks does not use them up: after a rewind the whole
        // spill can be read again.
        for (int round = 0; round < 2; ++round) {
            spill.Rewind();
            // Guards only the merging of the readers' results; TakeBlock is called without it, as
            // handing out each block once is the spill's own task.
            std::mutex lock;
            std::vector<uint64_t> tiled;
            int64_t reads = 0;
            std::vector<std::thread> readers;
            for (int32_t t = 0; t < noThreads; ++t)
                readers.emplace_back([&] {
                    auto block = std::make_unique<SpillBlock>();
                    std::vector<uint64_t> mine;
                    int64_t myReads = 0;
                    while (spill.TakeBlock(*block)) {
                        TileAll(*block, k, mine);
                        myReads += block->NoReads();
                    }
                    std::lock_guard<std::mutex> guard(lock);
                    tiled.insert(tiled.end(), mine.begin(), mine.end());
                    reads += myReads;
                });
            for (std::thread& r : readers)
                r.join();
            std::sort(tiled.begin(), tiled.end());
            EXPECT_EQ(tiled, expected) << "round " << round;
            // The 6 threads wrote 9000 reads each, so the blocks' read counts must add up to 54000
            // in either round.
            EXPECT_EQ(reads, int64_t{noThreads} * 9000) << "round " << round;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ReadSpillTest, ASpillThatCannotBeCreatedNamesItsFile) {
    CommonCode::TempDirectory dir{std::filesystem::temp_directory_path().string()};
    // The parent directories do not exist, so creating the file fails in the constructor.
    const std::string path = dir.Path() + "no/such/dir/spill";
    try {
        Varnok::ReadSpill spill(path);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        // The message must contain the full path, so that a user can tell which file failed.
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

} // namespace
