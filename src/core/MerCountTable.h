#pragma once
#include <cstdint>
#include <memory>

namespace MerCollections {

// One counting thread's private table of the k-mers of a bin (or of one slice of a big bin): open
// addressing with linear probing, 16-byte slots of the k-mer (right-aligned, two bits a base) and its two
// counts, no atomics. It doubles while it is at most three quarters full, up to its slot limit.
class MerCountTable {
public:
    struct Slot {
        uint64_t mer;
        uint32_t forward, reverse;
    };
    static constexpr uint64_t empty = ~uint64_t{0}; // no k-mer of k <= 31 has every bit set

    MerCountTable(int32_t initialBits, int32_t maxBits);

    // Starts over, empty, at 2^bits slots (bits at most the limit).
    void Reset(int32_t bits);
    // Adds one occurrence; false (nothing added) when the k-mer is new and the table may not grow further.
    // Counts stop at maxCount; occurrences past it are added to beyondCap.
    bool Add(uint64_t mer, bool reverse) { return AddAt(mer, Spot(mer), reverse); }
    // Add with the k-mer's slot from Spot, taken at the table's present size (Bits).
    bool AddAt(uint64_t mer, uint64_t at, bool reverse) {
        for (;;) {
            Slot& slot = slots[at];
            if (slot.mer == mer) {
                if (startCount != 0) [[unlikely]]
                    StartHigh(slot);
                uint32_t& count = reverse ? slot.reverse : slot.forward;
                if (count < maxCount) [[likely]]
                    ++count;
                else
                    ++beyondCap;
                return true;
            }
            if (slot.mer == empty) {
                if (size >= growAt) [[unlikely]] {
                    if (!Grow()) return false;
                    return Add(mer, reverse);
                }
                slot.mer = mer;
                slot.forward = reverse ? 0 : 1;
                slot.reverse = reverse ? 1 : 0;
                ++size;
                return true;
            }
            at = (at + 1) & mask;
        }
    }
    uint64_t Spot(uint64_t mer) const { return Mix(mer) >> shift; }
    void PrefetchSpot(uint64_t at) const { __builtin_prefetch(&slots[at]); }

    static uint64_t Mix(uint64_t mer) {
        mer ^= mer >> 31;
        mer *= 0x9E3779B97F4A7C15u;
        mer ^= mer >> 29;
        return mer;
    }

    template <class Visit> void ForEach(Visit&& visit) const {
        for (uint64_t s = 0; s <= mask; ++s)
            if (slots[s].mer != empty) visit(slots[s]);
    }
    int64_t Size() const { return size; }
    int64_t BeyondCap() const { return beyondCap; }
    int32_t Bits() const { return bits; } // the table is 2^bits slots now; Spot depends on it
    static constexpr uint32_t maxCount = 2147483647;
    // For tests: each half of a k-mer seen a second time starts this many occurrences high, so that counts
    // reach the cap from a small input (the totals count the started occurrences too).
    uint32_t startCount = 0;
    bool startReverse = true; // false: the reverse half stays as counted (a non-canonical run has none)

private:
    bool Grow();
    void StartHigh(Slot& slot) {
        if (slot.forward + slot.reverse != 1) return;
        const uint64_t forward = uint64_t{slot.forward} + startCount;
        const uint64_t reverse = uint64_t{slot.reverse} + (startReverse ? startCount : 0);
        slot.forward = static_cast<uint32_t>(forward < maxCount ? forward : maxCount);
        slot.reverse = static_cast<uint32_t>(reverse < maxCount ? reverse : maxCount);
        beyondCap += static_cast<int64_t>(forward - slot.forward + reverse - slot.reverse);
    }

    const int32_t maxBits;
    int32_t bits = 0, shift = 64;
    uint64_t mask = 0;
    int64_t size = 0, growAt = 0, beyondCap = 0;
    std::unique_ptr<Slot[]> slots;
    int32_t allocatedBits = -1;
};

} // namespace MerCollections
