#include "core/MerCountTable.h"

#include <algorithm>

namespace MerCollections {

MerCountTable::MerCountTable(int32_t initialBits, int32_t maxBits) : maxBits(maxBits) {
    Reset(std::min(initialBits, maxBits));
}

void MerCountTable::Reset(int32_t newBits) {
    bits = std::min(newBits, maxBits);
    shift = 64 - bits;
    mask = (uint64_t{1} << bits) - 1;
    if (bits > allocatedBits) {
        slots.reset(new Slot[size_t{1} << bits]);
        allocatedBits = bits;
    }
    std::fill(slots.get(), slots.get() + (size_t{1} << bits), Slot{empty, 0, 0});
    size = 0;
    beyondCap = 0;
    growAt = static_cast<int64_t>((uint64_t{1} << bits) * 5 / 8);
}

bool MerCountTable::Grow() {
    if (bits >= maxBits) return false;
    std::unique_ptr<Slot[]> old = std::move(slots);
    const uint64_t oldSlots = mask + 1;
    const int64_t keptBeyond = beyondCap;
    allocatedBits = -1;
    Reset(bits + 1);
    beyondCap = keptBeyond;
    for (uint64_t s = 0; s < oldSlots; ++s) {
        if (old[s].mer == empty) continue;
        uint64_t at = Spot(old[s].mer);
        while (slots[at].mer != empty)
            at = (at + 1) & mask;
        slots[at] = old[s];
        ++size;
    }
    return true;
}

} // namespace MerCollections
