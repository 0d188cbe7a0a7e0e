#pragma once
#include <cstdint>
#include <type_traits>
#include <utility>

namespace MerCollections {

// In-place sort of keys (ascending unsigned) carrying a parallel array of values of type T, or keys alone
// when T is void (SingletonArraySorter). Allocates nothing. Ranges of at least radixMinimum entries are
// first split by an in-place radix pass on the top bytes (American flag sort), whose pieces below
// radixMinimum go to the quicksort; smaller ranges go straight to the quicksort (median of three, Hoare
// partitioning, insertion sort up to 7 entries with values, 9 with keys alone).
template <class T> class MerArraySorter {
public:
    static constexpr int32_t radixMinimum = 512;

    MerArraySorter(uint64_t* keys, T* values) requires(!std::is_void_v<T>) : keys(keys), values(values) {}
    explicit MerArraySorter(uint64_t* keys) requires std::is_void_v<T> : keys(keys) {}

    void Sort(int32_t left, int32_t right);
    // Swaps entries a and b: the keys and, with them, the values.
    void SwapEntries(int32_t a, int32_t b) {
        std::swap(keys[a], keys[b]);
        if constexpr (hasValues) std::swap(values[a], values[b]);
    }
    void SwapIfGreater(int32_t a, int32_t b);
    void InsertionSort(int32_t start, int32_t end);
    void QuickSort(int32_t left, int32_t right);

private:
    static constexpr bool hasValues = !std::is_void_v<T>;
    // Stands for the value of an entry when there are none: every move of it compiles to nothing.
    struct NoValue {};
    using Value = std::conditional_t<hasValues, T, NoValue>;
    using Values = std::conditional_t<hasValues, T*, NoValue>;

    Value ValueAt(int32_t i) const {
        if constexpr (hasValues)
            return values[i];
        else
            return {};
    }
    void SetValue(int32_t i, const Value& v) {
        if constexpr (hasValues) values[i] = v;
    }
    void ExchangeValue(Value& v, int32_t i) {
        if constexpr (hasValues) std::swap(v, values[i]);
    }
    void RadixSort(int32_t left, int32_t right, int32_t shift);

    uint64_t* keys;
    [[no_unique_address]] Values values{};
};

} // namespace MerCollections
#include "tables/MerArraySorter.inl"
