#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CommonCode {

// Reusable, growable character buffer for a read's header, bases or qualities. Characters are 8-bit:
// the readers deliver ASCII. Invariant: Bases.size() == Capacity and 0 <= Length <= Capacity; only the
// first Length characters have meaning, the rest are stale and never cleared.
// Growth: Append grows a full buffer by 50, Insert by 20, CopyFrom to exactly the text's length, CopyTo grows
// the target to this Capacity; Resize sets the capacity exactly. Growing keeps the old contents.
class Sequence {
public:
    int32_t Length = 0;
    int32_t Capacity = 0;
    std::vector<char> Bases;

    explicit Sequence(int32_t capacity = 0);
    explicit Sequence(std::string_view s);

    void Resize(int32_t newCapacity);
    bool Matches(std::string_view s) const;
    std::string ToString() const;
    std::string ToString(int32_t start, int32_t length) const;
    std::string_view View() const { return {Bases.data(), static_cast<size_t>(Length)}; }
    void Reverse();
    void Append(char b);
    void Append(std::string_view s);
    void Insert(int32_t m, char c);
    void Remove(int32_t m);
    void Remove(int32_t m, int32_t n);
    void CopyFrom(const char* s, int32_t length);
    void CopyFrom(std::string_view s) { CopyFrom(s.data(), static_cast<int32_t>(s.size())); }
    void CopyFromNull() { Length = 0; } // CopyFrom(null): empties the buffer, keeps Capacity
    void CopyTo(Sequence& target) const;
    void Replace(int32_t start, uint64_t packedMer, int32_t merSize);
    void Clear() { Length = 0; }
    int32_t ComputeHash() const; // over the first Length characters
};

} // namespace CommonCode
