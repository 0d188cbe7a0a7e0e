/*
 * Shrinks a memory range to 2 MiB boundaries and passes it to madvise, ignoring the result.
 */
#include "tables/BigArrays.h"

#include <sys/mman.h>

namespace MerCollections {

void AdviseHugePages(void* data, size_t bytes) {
    constexpr uintptr_t hugePage = uintptr_t{2} << 20;
    if (bytes < 2 * hugePage) return;
    // A range from 3 to 9 MiB becomes 4 to 8 MiB.
    uintptr_t start = (reinterpret_cast<uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

} // namespace MerCollections
