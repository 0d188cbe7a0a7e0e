#pragma once
#include <cstddef>
#include <type_traits>
#include <utility>

namespace CommonCode {

// Anonymous private memory of at least `bytes` bytes, every byte 0, mapped for the caller alone: a page
// costs memory only once written, so a table may be sized generously and made without touching it. A
// mapping of 2 MiB or more starts on a 2 MiB boundary and is advised for transparent huge pages: the
// tables are read at random, and 4 KiB pages would add a TLB miss to nearly every cache miss. Throws
// std::bad_alloc when the system refuses the mapping.
void* MapZeroedPages(size_t bytes);
// Unmaps what MapZeroedPages(bytes) returned, without touching it.
void UnmapZeroedPages(void* pages, size_t bytes);

// A fixed-length array of a trivial type over its own zeroed mapping: it starts all zero (so a table whose
// empty state is all zero is made empty in constant time), is never constructed element by element, and is
// freed without being read again. Move-only; empty when default-made, moved from or released.
template <class T> class BigArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    BigArray() = default;
    explicit BigArray(size_t n)
        : elements(n == 0 ? nullptr : static_cast<T*>(MapZeroedPages(n * sizeof(T)))), length(n) {}
    ~BigArray() { Release(); }
    BigArray(BigArray&& other) noexcept
        : elements(std::exchange(other.elements, nullptr)), length(std::exchange(other.length, 0)) {}
    BigArray& operator=(BigArray&& other) noexcept {
        if (this != &other) {
            Release();
            elements = std::exchange(other.elements, nullptr);
            length = std::exchange(other.length, 0);
        }
        return *this;
    }
    BigArray(const BigArray&) = delete;
    BigArray& operator=(const BigArray&) = delete;

    void Release() {
        if (elements != nullptr) UnmapZeroedPages(elements, length * sizeof(T));
        elements = nullptr;
        length = 0;
    }

    T* data() { return elements; }
    const T* data() const { return elements; }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }
    T& operator[](size_t i) { return elements[i]; }
    const T& operator[](size_t i) const { return elements[i]; }
    T* begin() { return elements; }
    T* end() { return elements + length; }
    const T* begin() const { return elements; }
    const T* end() const { return elements + length; }

private:
    T* elements = nullptr;
    size_t length = 0;
};

} // namespace CommonCode
