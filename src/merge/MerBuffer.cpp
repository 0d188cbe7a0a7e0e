#include "merge/MerBuffer.h"

#include <algorithm>
#include <array>

#include "tables/MerArraySorter.h"

namespace Varnok {

namespace {
// Below this many entries the in-place quicksort is as fast as the radix passes.
constexpr int32_t radixThreshold = 4096;
} // namespace

MerBuffer::MerBuffer(int32_t bufferIdx, int32_t bufferSize)
    : bufferIdx(bufferIdx), mers(static_cast<size_t>(bufferSize)), counts(static_cast<size_t>(bufferSize)),
      byteBuffer(byteBufferSize) {
    if (bufferSize >= radixThreshold) {
        scratchMers.resize(mers.size());
        scratchCounts.resize(mers.size());
    }
}

void MerBuffer::Sort() {
    if (activeMers < 2) return;
    if (activeMers < radixThreshold) {
        MerCollections::MerArraySorter<uint64_t> sorter(mers.data(), counts.data());
        sorter.Sort(0, activeMers - 1);
        return;
    }
    RadixSort();
}

// Least-significant-byte-first radix sort, one stable scatter per byte. A buffer covers a narrow k-mer range
// and its keys share their top bytes, so bytes on which every key agrees are found in the counting pass
// and skipped; a buffer typically needs 6 or 7 passes instead of the quicksort's ~17 levels.
void MerBuffer::RadixSort() {
    const size_t n = static_cast<size_t>(activeMers);
    if (scratchMers.size() < mers.size()) {
        scratchMers.resize(mers.size());
        scratchCounts.resize(mers.size());
    }
    std::array<std::array<uint32_t, 256>, 8> histograms{};
    const uint64_t* keys = mers.data();
    for (size_t i = 0; i < n; ++i) {
        const uint64_t k = keys[i];
        for (int b = 0; b < 8; ++b)
            ++histograms[b][(k >> (8 * b)) & 0xFF];
    }
    uint64_t* fromMers = mers.data();
    uint64_t* fromCounts = counts.data();
    uint64_t* toMers = scratchMers.data();
    uint64_t* toCounts = scratchCounts.data();
    bool inScratch = false;
    for (int b = 0; b < 8; ++b) {
        auto& histogram = histograms[b];
        const int shift = 8 * b;
        if (histogram[(fromMers[0] >> shift) & 0xFF] == n) continue;
        std::array<uint32_t, 256> next;
        uint32_t sum = 0;
        for (int d = 0; d < 256; ++d) {
            next[d] = sum;
            sum += histogram[d];
        }
        for (size_t i = 0; i < n; ++i) {
            const uint64_t k = fromMers[i];
            const uint32_t at = next[(k >> shift) & 0xFF]++;
            toMers[at] = k;
            toCounts[at] = fromCounts[i];
        }
        std::swap(fromMers, toMers);
        std::swap(fromCounts, toCounts);
        inScratch = !inScratch;
    }
    if (inScratch) {
        // The sorted entries are in the scratch arrays: exchange the arrays rather than copy them back.
        std::swap(mers, scratchMers);
        std::swap(counts, scratchCounts);
    }
}

void MerBuffer::Grow() {
    size_t newLength = mers.size() + std::max<size_t>(mers.size() / 4, 1);
    mers.resize(newLength);
    counts.resize(newLength);
}

} // namespace Varnok
