#include "platform/BigArray.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace CommonCode {

namespace {
constexpr size_t hugePage = size_t{2} << 20;

size_t RoundUp(size_t bytes, size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

// The mapped length of a request: whole huge pages from 2 MiB on (so that the last one can be huge too),
// else whole pages.
size_t MappedBytes(size_t bytes) {
    if (bytes >= hugePage) return RoundUp(bytes, hugePage);
    return RoundUp(bytes, static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
}
} // namespace

void* MapZeroedPages(size_t bytes) {
    const size_t mapped = MappedBytes(bytes);
    constexpr int prot = PROT_READ | PROT_WRITE, flags = MAP_PRIVATE | MAP_ANONYMOUS;
    if (mapped < hugePage) {
        void* p = ::mmap(nullptr, mapped, prot, flags, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return p;
    }
    // Over-map by one huge page, then give back the unaligned head and the rest of the tail.
    void* raw = ::mmap(nullptr, mapped + hugePage, prot, flags, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = RoundUp(start, hugePage);
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t tail = aligned + mapped, rawEnd = start + mapped + hugePage;
    if (rawEnd > tail) ::munmap(reinterpret_cast<void*>(tail), rawEnd - tail);
    void* p = reinterpret_cast<void*>(aligned);
    ::madvise(p, mapped, MADV_HUGEPAGE); // only a hint: without huge pages the array works all the same
    return p;
}

void UnmapZeroedPages(void* pages, size_t bytes) {
    ::munmap(pages, MappedBytes(bytes));
}

} // namespace CommonCode
