#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

#include "kmer/CountPair.h"
#include "merge/CountTableFile.h"
#include "merge/MerBuffer.h"
#include "merge/MergeCounters.h"

namespace Varnok {

// Folds each group of equal k-mers of a sorted buffer into one entry, summing the two halves of the count
// pairs separately in 64 bits (a low half never carries into the high half) and saturating each sum at
// maxCountField, and hands the entries to the sink (anything with Write(const CountTableEntry*, size_t)).
// The totals and minCount take the group's occurrences (the sums before saturation), the histogram the
// entry's count as written (the sum of its saturated halves); an entry with a half at maxCountField is
// counted as capped. A group whose total is 0 (unreached low-repetition slots) is neither written nor
// counted. A group below minCount is counted as dropped.
// Entries are staged in merBuffer.byteBuffer and handed over 4096 at a time, plus one shorter block at the
// end.
static_assert(maxCountField == CommonCode::CountPairs::maxHalf, "counting saturates where the table does");

template <class Sink>
void WriteBufferTo(Sink& sink, int32_t minCount, MerBuffer& merBuffer, MergeCounters& counters) {
    constexpr uint64_t maxField = maxCountField;
    // Small totals are counted here and entered into the histogram once per buffer.
    constexpr size_t smallTotals = 256;
    std::array<int64_t, smallTotals> smallHistogram{};

    const uint64_t* mers = merBuffer.mers.data();
    const uint64_t* counts = merBuffer.counts.data();
    const int32_t n = merBuffer.activeMers;
    CountTableEntry* staging = merBuffer.byteBuffer.data();
    size_t staged = 0;
    int64_t written = 0, totalWritten = 0, totalDropped = 0, capped = 0;

    for (int32_t i = 0; i < n;) {
        const uint64_t mer = mers[i];
        using CommonCode::CountPairs;
        uint64_t first = CountPairs::Forward(counts[i]), second = CountPairs::Reverse(counts[i]);
        for (++i; i < n && mers[i] == mer; ++i) {
            first += CountPairs::Forward(counts[i]);
            second += CountPairs::Reverse(counts[i]);
        }
        const uint64_t total = first + second;
        if (total == 0) continue;
        first = std::min(first, maxField);
        second = std::min(second, maxField);
        if (static_cast<int64_t>(total) < static_cast<int64_t>(minCount)) {
            totalDropped += static_cast<int64_t>(total);
        } else {
            staging[staged++] = {mer, static_cast<uint32_t>(first), static_cast<uint32_t>(second)};
            capped += first == maxField || second == maxField;
            if (staged == MerBuffer::stagedEntries) {
                sink.Write(staging, staged);
                staged = 0;
            }
            ++written;
            totalWritten += static_cast<int64_t>(total);
        }
        if (total < smallTotals)
            ++smallHistogram[total];
        else
            ++counters.countHistogram[static_cast<int64_t>(first + second)];
    }
    if (staged > 0) sink.Write(staging, staged);

    counters.countOneMers += smallHistogram[1];
    for (size_t t = 2; t < smallTotals; ++t)
        if (smallHistogram[t] != 0) counters.countHistogram[static_cast<int64_t>(t)] += smallHistogram[t];
    counters.uniqueMersWritten.fetch_add(written, std::memory_order_relaxed);
    counters.totalMersWritten.fetch_add(totalWritten, std::memory_order_relaxed);
    counters.totalMersDropped.fetch_add(totalDropped, std::memory_order_relaxed);
    if (capped != 0) counters.cappedMersWritten.fetch_add(capped, std::memory_order_relaxed);
}

} // namespace Varnok
