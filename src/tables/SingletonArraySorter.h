#pragma once
#include <cstdint>

namespace MerCollections {

// In-place quicksort of an array of key words, ascending unsigned. Allocates nothing.
class SingletonArraySorter {
public:
    explicit SingletonArraySorter(uint64_t* keys) : keys(keys) {}
    void Sort(int32_t left, int32_t right);
    void SwapIfGreater(int32_t a, int32_t b);
    void InsertionSort(int32_t start, int32_t end);

private:
    uint64_t* keys;
};

} // namespace MerCollections
