#include "tables/ParallelTableSort.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>
#include <vector>

#include "platform/AbortState.h"
#include "tables/MerArraySorter.h"
#include "tables/SingletonArraySorter.h"

namespace MerCollections {

namespace {

// The median of 63 keys spread evenly over keys[left..right]: a key of the range, close to its median.
uint64_t SampledMedian(const uint64_t* keys, int32_t left, int32_t right) {
    constexpr int32_t noSamples = 63;
    std::array<uint64_t, noSamples> samples;
    const int64_t span = static_cast<int64_t>(right) - left;
    for (int32_t s = 0; s < noSamples; ++s)
        samples[s] = keys[left + span * s / (noSamples - 1)];
    std::nth_element(samples.begin(), samples.begin() + noSamples / 2, samples.end());
    return samples[noSamples / 2];
}

// Hoare partition around pivot, a key of the range: afterwards keys[left..j] <= pivot <= keys[j+1..right].
int32_t Partition(uint64_t* keys, int64_t* values, int32_t left, int32_t right, uint64_t pivot) {
    int32_t i = left - 1, j = right + 1;
    while (true) {
        do
            ++i;
        while (keys[i] < pivot);
        do
            --j;
        while (keys[j] > pivot);
        if (i >= j) return j;
        std::swap(keys[i], keys[j]);
        if (values) std::swap(values[i], values[j]);
    }
}

void SortPiece(uint64_t* keys, int64_t* values, int32_t left, int32_t right) {
    if (right <= left) return;
    if (values)
        MerArraySorter<int64_t>(keys, values).Sort(left, right);
    else
        SingletonArraySorter(keys).Sort(left, right);
}

// Splits [left, right] for noThreads threads: one half goes to a new thread with its share of the threads,
// the other stays on this one.
void Split(uint64_t* keys, int64_t* values, int32_t left, int32_t right, int32_t noThreads) {
    if (noThreads <= 1 || right - left < ParallelTableSort::minParallelEntries / 2) {
        SortPiece(keys, values, left, right);
        return;
    }
    const int32_t middle = Partition(keys, values, left, right, SampledMedian(keys, left, right));
    const int32_t upperThreads = noThreads / 2;
    std::thread upper(
        [=] { CommonCode::RunGuarded([&] { Split(keys, values, middle + 1, right, upperThreads); }); });
    Split(keys, values, left, middle, noThreads - upperThreads);
    upper.join();
}

} // namespace

void ParallelTableSort::SortKeys(uint64_t* keys, int64_t* values, int32_t n, int32_t noThreads) {
    if (n < minParallelEntries) noThreads = 1;
    Split(keys, values, 0, n - 1, noThreads);
}

void ParallelTableSort::Sort(MerDictionary& dictionary, int32_t noThreads) {
    if (dictionary.sorted) return;
    const int32_t n = dictionary.Count();
    std::vector<int32_t>().swap(dictionary.buckets);
    dictionary.count.store(n, std::memory_order_relaxed);
    SortKeys(dictionary.keys.data(), dictionary.values.data(), n, noThreads);
    dictionary.sorted = true;
}

void ParallelTableSort::Sort(SingletonCollection& collection, int32_t noThreads) {
    if (collection.sorted) return;
    const int32_t n = collection.Count();
    collection.sorted = true;
    std::vector<int32_t>().swap(collection.buckets);
    collection.count.store(n, std::memory_order_relaxed);
    SortKeys(collection.keys.data(), nullptr, n, noThreads);
}

} // namespace MerCollections
