#pragma once
#include <cstdint>
#include <utility>

namespace MerCollections {

// In-place quicksort of keys (ascending unsigned) carrying a parallel array of values. Allocates nothing.
template <class T> class MerArraySorter {
public:
    MerArraySorter(uint64_t* keys, T* values) : keys(keys), values(values) {}
    void Sort(int32_t left, int32_t right);
    void SwapIfGreater(int32_t a, int32_t b);
    void InsertionSort(int32_t start, int32_t end);

private:
    uint64_t* keys;
    T* values;
};

} // namespace MerCollections
#include "tables/MerArraySorter.inl"
