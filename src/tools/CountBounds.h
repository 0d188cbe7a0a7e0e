#pragma once
#include <cstdint>

#include "table/CountTableFile.h"

namespace Varnok {

// The -min and -max of a verb: an entry is kept when its total (forward + reverse, in 64 bits) lies in
// [minTotal, maxTotal].
struct CountBounds {
    uint64_t minTotal = 0;
    uint64_t maxTotal = UINT64_MAX;

    // Entry: CountTableEntry or LongCountTableEntry.
    template <class Entry> static uint64_t Total(const Entry& entry) {
        return uint64_t{entry.forward} + entry.reverse;
    }
    template <class Entry> bool Contains(const Entry& entry) const {
        const uint64_t total = Total(entry);
        return total >= minTotal && total <= maxTotal;
    }
};

} // namespace Varnok
