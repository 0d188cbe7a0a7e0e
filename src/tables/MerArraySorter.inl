#pragma once
// Template bodies of MerArraySorter<T>; included from MerArraySorter.h only.

namespace MerCollections {

// Quicksort with a median-of-three pivot and Hoare partitioning. The smaller part is sorted by a nested
// call and the larger one by continuing the loop, so the nesting depth stays below log2(n) on any input.
// Ranges of up to 7 entries (right - left < 7) go to insertion sort.
template <class T> void MerArraySorter<T>::Sort(int32_t left, int32_t right) {
    constexpr int32_t insertionThreshold = 7;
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
                std::swap(values[i], values[j]);
                ++i;
                --j;
            }
        }
        // Parts: [left, j] and [i, right].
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

template <class T> void MerArraySorter<T>::SwapIfGreater(int32_t a, int32_t b) {
    if (keys[a] > keys[b]) {
        std::swap(keys[a], keys[b]);
        std::swap(values[a], values[b]);
    }
}

template <class T> void MerArraySorter<T>::InsertionSort(int32_t start, int32_t end) {
    for (int32_t i = start + 1; i <= end; ++i) {
        const uint64_t k = keys[i];
        const T v = values[i];
        int32_t j = i - 1;
        while (j >= start && k < keys[j]) {
            keys[j + 1] = keys[j];
            values[j + 1] = values[j];
            --j;
        }
        keys[j + 1] = k;
        values[j + 1] = v;
    }
}

} // namespace MerCollections
