#include "tables/SingletonArraySorter.h"

#include <utility>

namespace MerCollections {

// Same scheme as MerArraySorter<T> (smaller part nested, larger part looped) with keys alone; ranges of up
// to 9 entries (right - left < 9) go to insertion sort.
void SingletonArraySorter::Sort(int32_t left, int32_t right) {
    constexpr int32_t insertionThreshold = 9;
    while (right - left >= insertionThreshold) {
        int32_t mid = left + (right - left) / 2;
        SwapIfGreater(left, mid);
        SwapIfGreater(left, right);
        SwapIfGreater(mid, right);
        const uint64_t pivot = keys[mid];
        int32_t i = left, j = right;
        while (i <= j) {
            while (keys[i] < pivot)
                ++i;
            while (pivot < keys[j])
                --j;
            if (i <= j) {
                std::swap(keys[i], keys[j]);
                ++i;
                --j;
            }
        }
        if (j - left < right - i) {
            if (left < j) Sort(left, j);
            left = i;
        } else {
            if (i < right) Sort(i, right);
            right = j;
        }
    }
    if (left < right) InsertionSort(left, right);
}

void SingletonArraySorter::SwapIfGreater(int32_t a, int32_t b) {
    if (keys[a] > keys[b]) std::swap(keys[a], keys[b]);
}

void SingletonArraySorter::InsertionSort(int32_t start, int32_t end) {
    for (int32_t i = start + 1; i <= end; ++i) {
        const uint64_t k = keys[i];
        int32_t j = i - 1;
        while (j >= start && k < keys[j]) {
            keys[j + 1] = keys[j];
            --j;
        }
        keys[j + 1] = k;
    }
}

} // namespace MerCollections
