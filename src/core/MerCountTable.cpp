/*
 * Sizes, clears and doubles the counting table for both word widths. Reset sets the shift, mask
 * and growAt that Spot and AddAt work by, and Grow rebuilds through Reset, so a slot index taken
 * before either is stale.
 */
#include "core/MerCountTable.h"

#include <algorithm>

namespace MerCollections {

namespace {

template <class Slot> Slot FilledEmpty() {
    Slot slot{};
    SetSlotMer(slot, ~decltype(SlotMer(slot)){0});
    return slot;
}

} // namespace

template <class Word>
MerCountTableOf<Word>::MerCountTableOf(int32_t initialBits, int32_t maxBits) : maxBits(maxBits) {
    Reset(std::min(initialBits, maxBits));
}

template <class Word> void MerCountTableOf<Word>::Reset(int32_t newBits) {
    bits = std::min(newBits, maxBits);
    shift = 64 - bits;
    mask = (uint64_t{1} << bits) - 1;
    if (bits > allocatedBits) {
        slots.reset(new Slot[size_t{1} << bits]);
        allocatedBits = bits;
    }
    std::fill(slots.get(), slots.get() + (size_t{1} << bits), FilledEmpty<Slot>());
    size = 0;
    beyondCap = 0;
    // With 14 bits, growth is due at 10240 k-mers of 16384 slots; the empty slots left end every
    // probe.
    growAt = static_cast<int64_t>((uint64_t{1} << bits) * 5 / 8);
}

template <class Word> bool MerCountTableOf<Word>::Grow() {
    if (bits >= maxBits) return false;
    std::unique_ptr<Slot[]> old = std::move(slots);
    const uint64_t oldSlots = mask + 1;
    const int64_t keptBeyond = beyondCap;
    // The array now belongs to old; -1 makes Reset allocate another.
    allocatedBits = -1;
    Reset(bits + 1);
    beyondCap = keptBeyond;
    for (uint64_t s = 0; s < oldSlots; ++s) {
        if (SlotMer(old[s]) == empty) continue;
        uint64_t at = Spot(SlotMer(old[s]));
        // Old k-mers are distinct, so only an empty slot is sought.
        while (SlotMer(slots[at]) != empty)
            at = (at + 1) & mask;
        slots[at] = old[s];
        ++size;
    }
    return true;
}

template class MerCountTableOf<uint64_t>;
template class MerCountTableOf<CommonCode::LongMer>;

} // namespace MerCollections
