#include "tables/HashHelpers.h"

#include <gtest/gtest.h>
#include <random>
#include <unordered_set>

using MerCollections::HashHelpers;

namespace {

// Distinct k-mers must spread over the hash values at every k: a hash that collapses (as the two halves
// cancelling at k = 16 once did) puts every key of a table in one chain.
TEST(HashHelpersTest, DistinctMersGetDistinctHashesAtEveryK) {
    std::mt19937_64 random(16);
    for (int32_t k = 1; k <= 31; ++k) {
        const int32_t shift = HashHelpers::HashShiftFor(k);
        const uint64_t space = k < 32 ? (uint64_t{1} << (2 * k)) : 0;
        const int noKeys = static_cast<int>(std::min<uint64_t>(space, 4000));
        std::unordered_set<uint64_t> keys;
        std::unordered_set<uint32_t> hashes;
        while (static_cast<int>(keys.size()) < noKeys) {
            const uint64_t mer = random() & (space - 1);
            if (keys.insert(mer).second) hashes.insert(HashHelpers::HashMer(mer << shift, shift));
        }
        // Bit 31 is cleared, so two keys may share a hash; nearly all must not.
        EXPECT_GE(hashes.size(), keys.size() * 9 / 10) << "k " << k;
    }
}

} // namespace
