#pragma once
// Template bodies of MerArraySorter<T>; included from MerArraySorter.h only.

namespace MerCollections {

template <class T> void MerArraySorter<T>::Sort(int32_t left, int32_t right) {
    if (right - left + 1 >= radixMinimum)
        RadixSort(left, right, 56);
    else
        QuickSort(left, right);
}

// One byte of the key per level, from the top (shift 56) down. The counts live on the stack (3 KiB a level,
// at most 8 levels). A level where every key has the same byte moves nothing and goes on to the next byte.
template <class T> void MerArraySorter<T>::RadixSort(int32_t left, int32_t right, int32_t shift) {
    int32_t counts[256] = {};
    for (int32_t i = left; i <= right; ++i)
        ++counts[(keys[i] >> shift) & 0xFF];
    const int32_t n = right - left + 1;
    int32_t next[256], ends[256];
    int32_t position = left;
    bool oneBucket = false;
    for (int d = 0; d < 256; ++d) {
        oneBucket |= counts[d] == n;
        next[d] = position;
        position += counts[d];
        ends[d] = position;
    }
    if (!oneBucket) {
        // Cycle leader permutation: the entry at the front of bucket d's unsorted part is carried to its own
        // bucket, displacing the entry there, until an entry of bucket d comes back.
        for (int d = 0; d < 256; ++d) {
            while (next[d] < ends[d]) {
                uint64_t k = keys[next[d]];
                Value v = ValueAt(next[d]);
                int digit = static_cast<int>((k >> shift) & 0xFF);
                while (digit != d) {
                    const int32_t to = next[digit]++;
                    std::swap(k, keys[to]);
                    ExchangeValue(v, to);
                    digit = static_cast<int>((k >> shift) & 0xFF);
                }
                keys[next[d]] = k;
                SetValue(next[d], v);
                ++next[d];
            }
        }
    }
    if (shift == 0) return;
    int32_t start = left;
    for (int d = 0; d < 256; ++d) {
        const int32_t end = ends[d] - 1;
        if (end - start + 1 >= radixMinimum)
            RadixSort(start, end, shift - 8);
        else if (start < end)
            QuickSort(start, end);
        start = ends[d];
    }
}

// Quicksort with a median-of-three pivot and Hoare partitioning. The smaller part is sorted by a nested
// call and the larger one by continuing the loop, so the nesting depth stays below log2(n) on any input.
// Ranges of up to insertionThreshold entries (right - left < insertionThreshold) go to insertion sort.
template <class T> void MerArraySorter<T>::QuickSort(int32_t left, int32_t right) {
    constexpr int32_t insertionThreshold = hasValues ? 7 : 9;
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
                SwapEntries(i, j);
                ++i;
                --j;
            }
        }
        // Parts: [left, j] and [i, right].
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

template <class T> void MerArraySorter<T>::SwapIfGreater(int32_t a, int32_t b) {
    if (keys[a] > keys[b]) SwapEntries(a, b);
}

template <class T> void MerArraySorter<T>::InsertionSort(int32_t start, int32_t end) {
    for (int32_t i = start + 1; i <= end; ++i) {
        const uint64_t k = keys[i];
        const Value v = ValueAt(i);
        int32_t j = i - 1;
        while (j >= start && k < keys[j]) {
            keys[j + 1] = keys[j];
            SetValue(j + 1, ValueAt(j));
            --j;
        }
        keys[j + 1] = k;
        SetValue(j + 1, v);
    }
}

} // namespace MerCollections
