#include "tables/ParallelTableSort.h"

#include <algorithm>
#include <array>
#include <thread>
#include <type_traits>
#include <utility>

#include "tables/MerArraySorter.h"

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

template <class T> MerArraySorter<T> SorterOf(uint64_t* keys, T* values) {
    if constexpr (std::is_void_v<T>)
        return MerArraySorter<T>(keys);
    else
        return MerArraySorter<T>(keys, values);
}

// Hoare partition around pivot, a key of the range: afterwards keys[left..j] <= pivot <= keys[j+1..right].
// The sorter is the one built around keys; it moves the values with them.
template <class T>
int32_t Partition(MerArraySorter<T>& sorter, const uint64_t* keys, int32_t left, int32_t right,
                  uint64_t pivot) {
    int32_t i = left - 1, j = right + 1;
    while (true) {
        do
            ++i;
        while (keys[i] < pivot);
        do
            --j;
        while (keys[j] > pivot);
        if (i >= j) return j;
        sorter.SwapEntries(i, j);
    }
}

// Splits [left, right] for noThreads threads: one half goes to a new thread with its share of the threads,
// the other stays on this one. Never throws: a half whose thread cannot be started is sorted on this
// thread, so a started thread is always joined and nothing escapes it.
template <class T>
void Split(uint64_t* keys, T* values, int32_t left, int32_t right, int32_t noThreads) noexcept {
    MerArraySorter<T> sorter = SorterOf(keys, values);
    if (noThreads <= 1 || right - left < ParallelTableSort::minParallelEntries / 2) {
        if (left < right) sorter.Sort(left, right);
        return;
    }
    const int32_t middle = Partition(sorter, keys, left, right, SampledMedian(keys, left, right));
    const int32_t upperThreads = noThreads / 2;
    std::thread upper;
    try {
        upper = std::thread([=] { Split(keys, values, middle + 1, right, upperThreads); });
    } catch (...) {
        Split(keys, values, middle + 1, right, 1);
    }
    Split(keys, values, left, middle, noThreads - upperThreads);
    if (upper.joinable()) upper.join();
}

} // namespace

void ParallelTableSort::SortKeys(uint64_t* keys, CommonCode::CountPair* values, int32_t n,
                                 int32_t noThreads) {
    if (n < minParallelEntries) noThreads = 1;
    if (values)
        Split(keys, values, 0, n - 1, noThreads);
    else
        Split<void>(keys, nullptr, 0, n - 1, noThreads);
}

} // namespace MerCollections
