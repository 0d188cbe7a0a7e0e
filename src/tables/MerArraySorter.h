#pragma once
#include <cstdint>
#include <utility>

namespace MerCollections {

// In-place sort of keys (ascending unsigned) carrying a parallel array of values. Allocates nothing.
// Ranges of at least radixMinimum entries are first split by an in-place radix pass on the top bytes
// (American flag sort), whose pieces below radixMinimum go to the quicksort; smaller ranges go straight to
// the quicksort (median of three, Hoare partitioning, insertion sort up to 7 entries).
template <class T> class MerArraySorter {
public:
    static constexpr int32_t radixMinimum = 512;

    MerArraySorter(uint64_t* keys, T* values) : keys(keys), values(values) {}
    void Sort(int32_t left, int32_t right);
    void SwapIfGreater(int32_t a, int32_t b);
    void InsertionSort(int32_t start, int32_t end);
    void QuickSort(int32_t left, int32_t right);

private:
    void RadixSort(int32_t left, int32_t right, int32_t shift);
    uint64_t* keys;
    T* values;
};

} // namespace MerCollections
#include "tables/MerArraySorter.inl"
