#include "merge/MerBuffer.h"

#include <algorithm>

#include "tables/MerArraySorter.h"

namespace Varnok {

namespace {
// Merging r runs takes ceil(log2 r) sequential passes; beyond 128 runs the general sorter is no slower.
constexpr size_t maxRunsToMerge = 128;
} // namespace

MerBuffer::MerBuffer(int32_t bufferIdx, int32_t bufferSize)
    : bufferIdx(bufferIdx), mers(static_cast<size_t>(bufferSize)), counts(static_cast<size_t>(bufferSize)),
      byteBuffer(stagedEntries) {
    runStarts.reserve(maxRunsToMerge + 1);
    scratchMers.resize(mers.size());
    scratchCounts.resize(mers.size());
}

void MerBuffer::Sort() {
    if (activeMers < 2) {
        runStarts.clear();
        return;
    }
    if (runStarts.size() > 1 && runStarts.size() <= maxRunsToMerge && RunsAscend()) {
        MergeRuns();
    } else {
        MerCollections::MerArraySorter<uint64_t> sorter(mers.data(), counts.data());
        sorter.Sort(0, activeMers - 1);
    }
    runStarts.clear();
}

void MerBuffer::EnsureScratch() {
    if (scratchMers.size() < mers.size()) {
        scratchMers.resize(mers.size());
        scratchCounts.resize(mers.size());
    }
}

// The sorted entries are in the scratch arrays: exchange the arrays rather than copy them back.
void MerBuffer::KeepResultIn(bool inScratch) {
    if (inScratch) {
        std::swap(mers, scratchMers);
        std::swap(counts, scratchCounts);
    }
}

// One sequential pass: a fill's runs come from sorted stores, but a wrong run must not spoil the table.
bool MerBuffer::RunsAscend() const {
    if (runStarts.front() != 0 || runStarts.back() >= activeMers) return false;
    size_t run = 1;
    for (int32_t i = 1; i < activeMers; ++i) {
        if (run < runStarts.size() && i == runStarts[run]) {
            ++run;
            continue;
        }
        if (mers[i] < mers[i - 1]) return false;
    }
    return run == runStarts.size();
}

// Bottom-up merging of neighbouring runs, back and forth between the arrays and the scratch arrays. The
// choice of side is computed rather than branched on, since it is unpredictable.
void MerBuffer::MergeRuns() {
    EnsureScratch();
    std::vector<int32_t>& bounds = runStarts;
    bounds.push_back(activeMers);
    uint64_t* fromMers = mers.data();
    uint64_t* fromCounts = counts.data();
    uint64_t* toMers = scratchMers.data();
    uint64_t* toCounts = scratchCounts.data();
    bool inScratch = false;
    while (bounds.size() > 2) {
        size_t kept = 0;
        for (size_t r = 0; r + 1 < bounds.size(); r += 2) {
            const int32_t start = bounds[r];
            const int32_t middle = bounds[r + 1];
            const int32_t end = r + 2 < bounds.size() ? bounds[r + 2] : middle;
            int32_t i = start, j = middle, o = start;
            while (i < middle && j < end) {
                const bool right = fromMers[j] < fromMers[i];
                const int32_t take = right ? j : i;
                toMers[o] = fromMers[take];
                toCounts[o] = fromCounts[take];
                ++o;
                j += right;
                i += !right;
            }
            for (; i < middle; ++i, ++o) {
                toMers[o] = fromMers[i];
                toCounts[o] = fromCounts[i];
            }
            for (; j < end; ++j, ++o) {
                toMers[o] = fromMers[j];
                toCounts[o] = fromCounts[j];
            }
            bounds[kept++] = start;
        }
        bounds[kept++] = activeMers;
        bounds.resize(kept);
        std::swap(fromMers, toMers);
        std::swap(fromCounts, toCounts);
        inScratch = !inScratch;
    }
    KeepResultIn(inScratch);
}

void MerBuffer::Grow() {
    size_t newLength = mers.size() + std::max<size_t>(mers.size() / 4, 1);
    mers.resize(newLength);
    counts.resize(newLength);
}

} // namespace Varnok
