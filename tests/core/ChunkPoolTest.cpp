// The shared chunk pool on its own: chunks come back for reuse, a full pool that nothing can be spilled
// from says how much it held, not the whole budget's figure, and a spiller that found nothing while other
// threads freed chunks and took them again is asked once more before the pool is called full. And a store
// of streams on it, as a run without disk uses it to measure: a dropped stream's bytes add up while its
// chunks go back to the pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/ChunkPool.h"
#include "core/ChunkStore.h"
#include "core/StreamAppender.h"
#include "platform/VarnokError.h"

namespace {

using MerCollections::ChunkPool;

TEST(ChunkPoolTest, ReleasedChunksAreTakenAgainAndAFullPoolNamesItsOwnSize) {
    constexpr int32_t chunkBytes = 16 << 10;
    ChunkPool pool(16 * chunkBytes, chunkBytes); // 16 chunks (the fewest a pool has), 256 KiB: below one MiB
    ASSERT_EQ(pool.LimitBytes(), 16 * chunkBytes);
    std::vector<uint32_t> taken;
    for (int i = 0; i < 16; ++i)
        taken.push_back(pool.Acquire());
    EXPECT_EQ(std::set<uint32_t>(taken.begin(), taken.end()).size(), 16u);
    EXPECT_EQ(pool.InUseBytes(), pool.LimitBytes());

    std::string message;
    try {
        pool.Acquire();
    } catch (const CommonCode::VarnokError& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "the counting bins need more than the 1 MiB the memory budget leaves for them beside the "
                       "threads' own buffers: give a larger -mem or fewer threads");

    pool.Release(taken[2]);
    EXPECT_EQ(pool.Acquire(), taken[2]);

    bool spilled = false;
    pool.SetSpiller([&] {
        spilled = true;
        pool.Release(taken[0]);
        return true;
    });
    EXPECT_EQ(pool.Acquire(), taken[0]);
    EXPECT_TRUE(spilled);
}

// Streams written through an appender, one of them dropped halfway: the pool gets its chunks back at once
// (and those of every later append), its bytes add up as the kept one's do, reading it gives nothing, and a
// stream being read is not dropped. The unused ends of the chunks handed over filled are what the records
// left (chunks handed over last do not count).
TEST(ChunkPoolTest, ADroppedStreamKeepsCountingItsBytesAndHoldsNoChunk) {
    constexpr int32_t chunkBytes = 4096;
    ChunkPool pool(64 * chunkBytes, chunkBytes);
    MerCollections::ChunkStore store(pool, nullptr, 3);
    const uint32_t record = 1000; // four a chunk: 4080 - 4000 bytes unused at the end of each
    ASSERT_EQ(pool.DataBytes(), 4080u);
    {
        MerCollections::StreamAppender appender(store);
        for (int i = 0; i < 20; ++i)
            for (int32_t s = 0; s < 2; ++s)
                appender.Reserve(s, record)[0] = 1;
        EXPECT_EQ(store.ChunksInMemory(0), 4);
        EXPECT_EQ(store.Drop(0), 4);
        EXPECT_TRUE(store.Dropped(0));
        EXPECT_FALSE(store.Dropped(1));
        const int64_t inUse = pool.InUseBytes();
        for (int i = 0; i < 20; ++i)
            for (int32_t s = 0; s < 2; ++s)
                appender.Reserve(s, record)[0] = 1;
        // The kept stream's new chunks are held; the dropped one's were released as they came.
        EXPECT_EQ(pool.InUseBytes(), inUse + 5 * chunkBytes);
        appender.Reserve(2, 10)[0] = 1;
        appender.Flush();
    }
    EXPECT_EQ(store.StreamBytes(0), 40 * int64_t{record});
    EXPECT_EQ(store.StreamBytes(1), 40 * int64_t{record});
    EXPECT_EQ(store.ChunksInMemory(0), 0);
    EXPECT_EQ(store.ChunksInMemory(1), 10);
    EXPECT_EQ(pool.InUseBytes(), 11 * chunkBytes);
    EXPECT_DOUBLE_EQ(store.UnusedBytesPerFilledChunk(), 80.0);
    EXPECT_TRUE(store.Take(0).chunks.empty());
    const MerCollections::ChunkStore::Contents kept = store.Take(1);
    EXPECT_EQ(kept.chunks.size(), 10u);
    EXPECT_EQ(store.Drop(1), 0);
    EXPECT_FALSE(store.Dropped(1));
    pool.Release(kept.chunks);
}

// What the spiller sees on one call, played out on the calling thread between its look and its answer as
// other threads would do it: found nothing; found nothing while another thread's spill freed a chunk that a
// third thread took again at once (the look passed that thread's stream before the chunk reached it); found
// nothing while a chunk was freed and left free; found a stream and spilled it.
enum class Look { nothing, freedAndRetaken, freedAndLeft, spilled };

struct FullPoolCase {
    const char* name;
    std::vector<Look> looks; // one a call, in order
    bool acquires;           // else the pool is called full
    size_t calls;            // of the spiller
};

const FullPoolCase kFullPoolCases[] = {
    {"nothing to spill", {Look::nothing}, false, 1},
    {"a chunk freed and left free while it looked", {Look::freedAndLeft}, true, 1},
    {"a chunk freed and taken again while it looked, then a stream spilled",
     {Look::freedAndRetaken, Look::spilled},
     true,
     2},
    {"chunks freed and taken again twice, then nothing left", {Look::freedAndRetaken, Look::freedAndRetaken,
                                                               Look::nothing},
     false,
     3},
};

TEST(ChunkPoolTest, AFullPoolIsOnlyCalledFullAfterALookWithNoChunkReleased) {
    constexpr int32_t chunkBytes = 4096;
    for (const FullPoolCase& c : kFullPoolCases) {
        ChunkPool pool(16 * chunkBytes, chunkBytes);
        std::vector<uint32_t> held;
        for (int i = 0; i < 16; ++i)
            held.push_back(pool.Acquire());
        size_t calls = 0;
        pool.SetSpiller([&] {
            const Look look = calls < c.looks.size() ? c.looks[calls] : Look::nothing;
            ++calls;
            if (look == Look::nothing) return false;
            pool.Release(held.back());
            held.pop_back();
            if (look == Look::freedAndRetaken) held.insert(held.begin(), pool.Acquire());
            return look == Look::spilled;
        });
        bool acquired = false;
        try {
            pool.Acquire();
            acquired = true;
        } catch (const CommonCode::VarnokError&) {
        }
        EXPECT_EQ(acquired, c.acquires) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

} // namespace
