// The shared chunk pool on its own: chunks come back for reuse, and a full pool that nothing can be spilled
// from says how much it held, not the whole budget's figure.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/ChunkPool.h"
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

} // namespace
