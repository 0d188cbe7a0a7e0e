#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kmer/LongMers.h"

namespace CommonCode {

// How RadixSort cuts its work. Digits are as wide as the fewest passes over the bits to sort allow, at most
// maxDigitBits (2^maxDigitBits counts a pass); partItems chooses between the two forms:
//   0: least significant digit first over the whole array, every digit counted in one read of the keys;
//      right when the items are few or the key's differing bits few.
//   else: one pass on the top digit of the differing bits cuts the array into parts of about partItems
//      each (at most 2^maxTopBits parts), and each part is then sorted on the bits below that digit in
//      passes that stay within a core's cache; right when the array is larger than the cache.
struct RadixSortShape {
    int32_t maxDigitBits = 11;
    size_t partItems = 0;
};

namespace RadixSortParts {

constexpr int32_t maxDigitBits = 11, maxTopBits = 12;
constexpr size_t fewItems = 256; // fewer go to std::sort
constexpr size_t fewInPart = 64; // a part with fewer, likewise
// The counts of one LSD sort, all its passes together: for any digit width b <= maxDigitBits, at most
// ceil(128 / b) passes of 2^b counts, the largest at b = maxDigitBits.
constexpr size_t maxCounts = ((128 + maxDigitBits - 1) / maxDigitBits) * (size_t{1} << maxDigitBits);

inline int32_t LowestBit(uint64_t word) {
    return std::countr_zero(word);
}
inline int32_t HighestBit(uint64_t word) {
    return 63 - std::countl_zero(word);
}
inline int32_t LowestBit(LongMer word) {
    return LongMers::Low(word) != 0 ? std::countr_zero(LongMers::Low(word))
                                    : 64 + std::countr_zero(LongMers::High(word));
}
inline int32_t HighestBit(LongMer word) {
    return LongMers::High(word) != 0 ? 127 - std::countl_zero(LongMers::High(word))
                                     : 63 - std::countl_zero(LongMers::Low(word));
}

// LSD radix sort of from[0..n) on the key bits lowest..end - 1 (bit 0 the lowest), the bits from end up the
// same in every item; digits of up to digitBitsLimit bits, as narrow as the fewest passes allow, and a digit
// the same in every item costs no pass. inCache: the items stay in a core's cache, so each pass counts its
// digit in a read of its own (2^digitBits counts); else every digit is counted in one read of the keys
// before the first pass. Ping-pongs between from and to and returns the one that holds the sorted items.
template <bool inCache, class Item, class KeyOf>
Item* LsdPasses(Item* from, Item* to, size_t n, const KeyOf& keyOf, int32_t lowest, int32_t end,
                int32_t digitBitsLimit) {
    const int32_t span = end - lowest;
    if (span <= 0 || n < 2) return from;
    const int32_t noPasses = (span + digitBitsLimit - 1) / digitBitsLimit;
    const int32_t digitBits = (span + noPasses - 1) / noPasses;
    const size_t noDigits = size_t{1} << digitBits, digitMask = noDigits - 1;
    const auto digitOf = [&](const Item& item, int32_t shift) {
        return static_cast<size_t>(keyOf(item) >> shift) & digitMask;
    };
    size_t counts[inCache ? size_t{1} << maxDigitBits : maxCounts];
    if constexpr (!inCache) {
        std::fill(counts, counts + static_cast<size_t>(noPasses) * noDigits, size_t{0});
        for (size_t i = 0; i < n; ++i) {
            const auto key = keyOf(from[i]) >> lowest;
            for (int32_t p = 0; p < noPasses; ++p)
                ++counts[static_cast<size_t>(p) * noDigits +
                         (static_cast<size_t>(key >> (p * digitBits)) & digitMask)];
        }
    }
    for (int32_t p = 0; p < noPasses; ++p) {
        const int32_t shift = lowest + p * digitBits;
        size_t* offsets = counts;
        if constexpr (inCache) {
            std::fill(offsets, offsets + noDigits, size_t{0});
            for (size_t i = 0; i < n; ++i)
                ++offsets[digitOf(from[i], shift)];
        } else {
            offsets += static_cast<size_t>(p) * noDigits;
        }
        if (offsets[digitOf(from[0], shift)] == n) continue;
        size_t sum = 0;
        for (size_t d = 0; d < noDigits; ++d) {
            const size_t c = offsets[d];
            offsets[d] = sum;
            sum += c;
        }
        for (size_t i = 0; i < n; ++i)
            to[offsets[digitOf(from[i], shift)]++] = from[i];
        std::swap(from, to);
    }
    return from;
}

} // namespace RadixSortParts

// Sorts items by keyOf(item), an unsigned k-mer word (uint64_t or LongMer): a radix sort on the bits in
// which the keys differ (from the OR and the AND of every key), so that a common prefix (a bucket's) and
// the zero bits below a left-aligned k-mer cost nothing; shape says how (RadixSortShape). Items with equal
// keys keep no particular order. scratch is the spare array, kept from call to call so that a run of sorts
// allocates once. trivially copyable items: parts are moved by memcpy.
template <class Item, class KeyOf>
void RadixSort(std::vector<Item>& items, std::vector<Item>& scratch, const KeyOf& keyOf,
               const RadixSortShape& shape) {
    using namespace RadixSortParts;
    using Key = std::decay_t<decltype(keyOf(items.front()))>;
    static_assert(std::is_trivially_copyable_v<Item>);
    const size_t n = items.size();
    const auto below = [&](const Item& a, const Item& b) { return keyOf(a) < keyOf(b); };
    if (n < fewItems) {
        std::sort(items.begin(), items.end(), below);
        return;
    }
    Key anyBits = 0, allBits = ~Key{0};
    for (const Item& item : items) {
        const Key key = keyOf(item);
        anyBits |= key;
        allBits &= key;
    }
    const Key varying = anyBits & ~allBits;
    if (varying == 0) return;
    const int32_t lowest = LowestBit(varying), highest = HighestBit(varying);
    const int32_t digitBitsLimit = std::clamp(shape.maxDigitBits, 1, maxDigitBits);
    scratch.resize(n);
    Item* const from = items.data();
    Item* const to = scratch.data();
    if (shape.partItems == 0) {
        const Item* sorted = LsdPasses<false>(from, to, n, keyOf, lowest, highest + 1, digitBitsLimit);
        if (sorted != from) std::memcpy(from, sorted, n * sizeof(Item));
        return;
    }
    const int32_t span = highest - lowest + 1;
    const int32_t topBits =
        std::clamp(static_cast<int32_t>(std::bit_width(n / shape.partItems)), 1, std::min(maxTopBits, span));
    const int32_t topShift = highest + 1 - topBits;
    const size_t noParts = size_t{1} << topBits, partMask = noParts - 1;
    size_t partBegin[(size_t{1} << maxTopBits) + 1];
    std::fill(partBegin, partBegin + noParts + 1, size_t{0});
    for (size_t i = 0; i < n; ++i)
        ++partBegin[(static_cast<size_t>(keyOf(from[i]) >> topShift) & partMask) + 1];
    for (size_t p = 0; p < noParts; ++p)
        partBegin[p + 1] += partBegin[p];
    size_t next[size_t{1} << maxTopBits];
    std::copy(partBegin, partBegin + noParts, next);
    for (size_t i = 0; i < n; ++i)
        to[next[static_cast<size_t>(keyOf(from[i]) >> topShift) & partMask]++] = from[i];
    // Each part from the scratch back to the items, sorted.
    for (size_t p = 0; p < noParts; ++p) {
        const size_t begin = partBegin[p], m = partBegin[p + 1] - begin;
        if (m < fewInPart) {
            std::sort(to + begin, to + begin + m, below);
            std::memcpy(from + begin, to + begin, m * sizeof(Item));
            continue;
        }
        const int32_t innerBits = std::clamp(static_cast<int32_t>(std::bit_width(m)) - 1, 4, digitBitsLimit);
        const Item* sorted = LsdPasses<true>(to + begin, from + begin, m, keyOf, lowest, topShift, innerBits);
        if (sorted != from + begin) std::memcpy(from + begin, sorted, m * sizeof(Item));
    }
}

} // namespace CommonCode
