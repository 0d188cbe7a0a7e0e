#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>

#include "kmer/LongMers.h"
#include "kmer/MerWord.h"

namespace MerCollections {

// A slot of a counting table: the k-mer (right-aligned, two bits a base) and its two counts; 16 bytes
// for 64-bit words, 24 for 128-bit ones, whose k-mer is kept as two halves so that the slot is not
// aligned (and padded) to 32 bytes. SlotMer and SetSlotMer read and write the k-mer of either.
template <class Word> struct MerSlot {
    Word mer;
    uint32_t forward, reverse;
};
template <> struct MerSlot<CommonCode::LongMer> {
    uint64_t merLow, merHigh;
    uint32_t forward, reverse;
};
static_assert(sizeof(MerSlot<uint64_t>) == 16 && sizeof(MerSlot<CommonCode::LongMer>) == 24);

inline uint64_t SlotMer(const MerSlot<uint64_t>& slot) {
    return slot.mer;
}
inline CommonCode::LongMer SlotMer(const MerSlot<CommonCode::LongMer>& slot) {
    return CommonCode::LongMers::FromHalves(slot.merHigh, slot.merLow);
}
inline void SetSlotMer(MerSlot<uint64_t>& slot, uint64_t mer) {
    slot.mer = mer;
}
inline void SetSlotMer(MerSlot<CommonCode::LongMer>& slot, CommonCode::LongMer mer) {
    slot.merLow = CommonCode::LongMers::Low(mer);
    slot.merHigh = CommonCode::LongMers::High(mer);
}

// One counting thread's private table of the k-mers of a bin (or of one slice of a big bin): open
// addressing with linear probing, slots of the k-mer and its two counts (MerSlot), no atomics. It
// doubles once five eighths of its slots are filled (so that probe runs stay short), up to its slot
// limit. Word: uint64_t for k <= 31, CommonCode::LongMer for k >= 32 (MerWord).
template <class Word> class MerCountTableOf {
public:
    using Slot = MerSlot<Word>;
    static constexpr Word empty = ~Word{0}; // no right-aligned k-mer has the top bit set

    MerCountTableOf(int32_t initialBits, int32_t maxBits);

    // Starts over, empty, at 2^bits slots (bits at most the limit).
    void Reset(int32_t bits);
    // Adds one occurrence; false (nothing added) when the k-mer is new and the table may not grow further.
    // Counts stop at CommonCode::maxCount; occurrences past it are added to beyondCap.
    bool Add(Word mer, bool reverse) { return AddAt(mer, Spot(mer), reverse); }
    // Add with the k-mer's slot from Spot, taken at the table's present size (Bits).
    bool AddAt(Word mer, uint64_t at, bool reverse) {
        for (;;) {
            Slot& slot = slots[at];
            const Word here = SlotMer(slot);
            // The strand is a coin toss for a branch: both counts take an add of 0 or 1 instead.
            const auto toReverse = static_cast<uint32_t>(reverse);
            if (here == mer) {
                if (startCount != 0) [[unlikely]]
                    StartHigh(slot);
                // Below the cap when their OR is: else one may be at it, and the exact test decides.
                if ((slot.forward | slot.reverse) < CommonCode::maxCount) [[likely]] {
                    slot.forward += toReverse ^ 1;
                    slot.reverse += toReverse;
                } else {
                    AddAtCap(slot, reverse);
                }
                return true;
            }
            if (here == empty) {
                if (size >= growAt) [[unlikely]] {
                    if (!Grow()) return false;
                    return Add(mer, reverse);
                }
                SetSlotMer(slot, mer);
                slot.forward = toReverse ^ 1;
                slot.reverse = toReverse;
                ++size;
                return true;
            }
            at = (at + 1) & mask;
        }
    }
    // The slot of a k-mer: the top bits of its product with an odd constant, which depend on every bit of
    // it (a long k-mer's high half folded in first); independent of the bits of Mix that cut slices.
    uint64_t Spot(Word mer) const {
        auto x = static_cast<uint64_t>(mer);
        if constexpr (CommonCode::MerWord<Word>::bits == 128)
            x ^= CommonCode::LongMers::High(mer) * 0xC2B2AE3D27D4EB4Fu;
        return (x * 0x9E3779B97F4A7C15u) >> shift;
    }
    void PrefetchSpot(uint64_t at) const { __builtin_prefetch(&slots[at]); }

    // The slot hash: a 64-bit finaliser (xor-shift, multiply by the golden ratio, xor-shift); a long
    // k-mer's high half is folded into its low one first.
    static uint64_t Mix(Word mer) {
        auto x = static_cast<uint64_t>(mer);
        if constexpr (CommonCode::MerWord<Word>::bits == 128)
            x ^= CommonCode::LongMers::High(mer) * 0xC2B2AE3D27D4EB4Fu;
        x ^= x >> 31;
        x *= 0x9E3779B97F4A7C15u;
        x ^= x >> 29;
        return x;
    }

    // Visits the filled slots in slot order. About every other slot is empty, a coin toss for a branch: the
    // filled ones of each block are listed first without one, then visited.
    template <class Visit> void ForEach(Visit&& visit) const {
        constexpr uint64_t block = 256;
        uint32_t filled[block];
        for (uint64_t first = 0; first <= mask; first += block) {
            const uint64_t end = std::min(mask + 1, first + block);
            uint32_t n = 0;
            for (uint64_t s = first; s < end; ++s) {
                filled[n] = static_cast<uint32_t>(s - first);
                n += SlotMer(slots[s]) != empty;
            }
            for (uint32_t i = 0; i < n; ++i)
                visit(slots[first + filled[i]]);
        }
    }
    int64_t Size() const { return size; }
    int64_t BeyondCap() const { return beyondCap; }
    int32_t Bits() const { return bits; } // the table is 2^bits slots now; Spot depends on it
    // For tests: each half of a k-mer seen a second time starts this many occurrences high, so that counts
    // reach the cap from a small input (the totals count the started occurrences too).
    uint32_t startCount = 0;
    bool startReverse = true; // false: the reverse half stays as counted (a non-canonical run has none)

private:
    bool Grow();
    void AddAtCap(Slot& slot, bool reverse) {
        uint32_t& count = reverse ? slot.reverse : slot.forward;
        if (count < CommonCode::maxCount)
            ++count;
        else
            ++beyondCap;
    }
    void StartHigh(Slot& slot) {
        if (slot.forward + slot.reverse != 1) return;
        const uint64_t forward = uint64_t{slot.forward} + startCount;
        const uint64_t reverse = uint64_t{slot.reverse} + (startReverse ? startCount : 0);
        slot.forward = static_cast<uint32_t>(forward < CommonCode::maxCount ? forward : CommonCode::maxCount);
        slot.reverse = static_cast<uint32_t>(reverse < CommonCode::maxCount ? reverse : CommonCode::maxCount);
        beyondCap += static_cast<int64_t>(forward - slot.forward + reverse - slot.reverse);
    }

    const int32_t maxBits;
    int32_t bits = 0, shift = 64;
    uint64_t mask = 0;
    int64_t size = 0, growAt = 0, beyondCap = 0;
    std::unique_ptr<Slot[]> slots;
    int32_t allocatedBits = -1;
};

using MerCountTable = MerCountTableOf<uint64_t>;
using LongMerCountTable = MerCountTableOf<CommonCode::LongMer>;

} // namespace MerCollections
