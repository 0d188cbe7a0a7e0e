/*
 * Sorts an inclusive range of 64-bit keys in place, ascending and unsigned. Ranges of at least
 * radixMinimum keys are distributed by their top byte, then bucket by bucket on the next byte
 * down. Smaller ranges go to quicksort, which leaves short remainders to insertion sort. Every
 * step works directly on the shared keys array, within the bounds it was given.
 */
#include "tables/SingletonArraySorter.h"

#include <utility>

namespace MerCollections {

void SingletonArraySorter::Sort(int32_t left, int32_t right) {
    if (right - left + 1 >= radixMinimum)
        RadixSort(left, right, 56);
    else
        QuickSort(left, right);
}

// One byte a level from the top, counts on the stack; see MerArraySorter<T>::RadixSort.
void SingletonArraySorter::RadixSort(int32_t left, int32_t right, int32_t shift) {
    int32_t counts[256] = {};
    for (int32_t i = left; i <= right; ++i)
        ++counts[(keys[i] >> shift) & 0xFF];
    const int32_t n = right - left + 1;
    int32_t next[256], ends[256];
    int32_t position = left;
    bool oneBucket = false;
    for (int d = 0; d < 256; ++d) {
        // When all keys share this byte they already form one bucket, so the permutation is
        // skipped and only the next byte matters.
        oneBucket |= counts[d] == n;
        next[d] = position;
        position += counts[d];
        ends[d] = position;
    }
    if (!oneBucket) {
        for (int d = 0; d < 256; ++d) {
            while (next[d] < ends[d]) {
                uint64_t k = keys[next[d]];
                int digit = static_cast<int>((k >> shift) & 0xFF);
                // Each swap drops k into its own bucket and picks up the key there, until one
                // belonging to d fills the hole. Digits 2,0,1: 2 displaces 1, 1 displaces 0, and 0
                // lands first.
                while (digit != d) {
                    std::swap(k, keys[next[digit]++]);
                    digit = static_cast<int>((k >> shift) & 0xFF);
                }
                keys[next[d]++] = k;
            }
        }
    }
    if (shift == 0) return;
    int32_t start = left;
    for (int d = 0; d < 256; ++d) {
        // Bounds come from ends because next still holds bucket starts after a skipped
        // permutation.
        const int32_t end = ends[d] - 1;
        if (end - start + 1 >= radixMinimum)
            RadixSort(start, end, shift - 8);
        else if (start < end)
            QuickSort(start, end);
        start = ends[d];
    }
}

// Same scheme as MerArraySorter<T>::QuickSort (smaller part nested, larger part looped) with keys alone;
// ranges of up to 9 entries (right - left < 9) go to insertion sort.
void SingletonArraySorter::QuickSort(int32_t left, int32_t right) {
    constexpr int32_t insertionThreshold = 9;
    while (right - left >= insertionThreshold) {
        int32_t mid = left + (right - left) / 2;
        SwapIfGreater(left, mid);
        SwapIfGreater(left, right);
        SwapIfGreater(mid, right);
        // Ordering the three keys leaves one at each end that stops the first scans, so they need
        // no bounds check.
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
        // Nesting only the smaller part keeps the recursion depth logarithmic.
        if (j - left < right - i) {
            if (left < j) QuickSort(left, j);
            left = i;
        } else {
            if (i < right) QuickSort(i, right);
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
