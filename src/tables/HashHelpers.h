#pragma once
#include <atomic>
#include <cstdint>

namespace MerCollections {

class HashHelpers {
public:
    // 64 - 2k; the same for every table of a run. Stored atomically (relaxed) because tables are built
    // while other threads hash.
    static inline std::atomic<int32_t> hashShift{0};
    static void SetMerSize(int32_t merSize) { hashShift.store(64 - 2 * merSize, std::memory_order_relaxed); }
    // High 32 bits of the left-aligned key XOR low 32 bits of the right-aligned key, bit 31 cleared.
    static uint32_t HashMer(uint64_t key) {
        uint32_t high = static_cast<uint32_t>(key >> 32);
        uint32_t low = static_cast<uint32_t>(key >> (hashShift.load(std::memory_order_relaxed) & 63));
        return (high ^ low) & 0x7FFFFFFFu;
    }
};

} // namespace MerCollections
