#pragma once
#include <cstdint>

namespace MerCollections {

// In-place sort of an array of key words, ascending unsigned. Allocates nothing. As MerArraySorter: ranges
// of at least radixMinimum words are split by in-place radix passes on the top bytes, and pieces below it
// (and smaller ranges) go to the quicksort (median of three, Hoare partitioning, insertion sort up to 9).
class SingletonArraySorter {
public:
    static constexpr int32_t radixMinimum = 512;

    explicit SingletonArraySorter(uint64_t* keys) : keys(keys) {}
    void Sort(int32_t left, int32_t right);
    void SwapIfGreater(int32_t a, int32_t b);
    void InsertionSort(int32_t start, int32_t end);
    void QuickSort(int32_t left, int32_t right);

private:
    void RadixSort(int32_t left, int32_t right, int32_t shift);
    uint64_t* keys;
};

} // namespace MerCollections
