#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace MerCollections {

// Asks for transparent huge pages on [data, data + bytes) (the whole 2 MiB pages inside it). The tables are
// read at random, so 4 KiB pages would cost a TLB miss on top of nearly every cache miss. Only a hint.
void AdviseHugePages(void* data, size_t bytes);

// Replaces v by n copies of value. The memory is reserved and advised before it is first written, so that the
// kernel can back it with huge pages from the start.
template <class T> void AllocateFilled(std::vector<T>& v, size_t n, T value) {
    std::vector<T> fresh;
    fresh.reserve(n);
    AdviseHugePages(fresh.data(), n * sizeof(T));
    fresh.assign(n, value);
    v.swap(fresh);
}

} // namespace MerCollections
