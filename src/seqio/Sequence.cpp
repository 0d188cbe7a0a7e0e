#include "seqio/Sequence.h"

#include <algorithm>
#include <cstring>

#include "kmer/kMers.h"

namespace CommonCode {

namespace {

// Growth steps: appending grows by 50 characters, inserting by 20 (see the class comment for the rest).
constexpr int32_t appendGrowth = 50;
constexpr int32_t insertGrowth = 20;

} // namespace

Sequence::Sequence(int32_t capacity)
    : Length(0), Capacity(std::max(capacity, 0)), Bases(static_cast<size_t>(Capacity)) {}

Sequence::Sequence(std::string_view s)
    : Length(static_cast<int32_t>(s.size())), Capacity(Length), Bases(s.begin(), s.end()) {}

void Sequence::Resize(int32_t newCapacity) {
    newCapacity = std::max(newCapacity, 0);
    Bases.resize(static_cast<size_t>(newCapacity));
    Capacity = newCapacity;
    // Callers only grow; should one shrink below Length anyway, keep 0 <= Length <= Capacity.
    Length = std::min(Length, Capacity);
}

bool Sequence::Matches(std::string_view s) const {
    return static_cast<size_t>(Length) == s.size() && std::memcmp(Bases.data(), s.data(), s.size()) == 0;
}

std::string Sequence::ToString() const {
    return std::string(Bases.data(), static_cast<size_t>(Length));
}

std::string Sequence::ToString(int32_t start, int32_t length) const {
    return std::string(Bases.data() + start, static_cast<size_t>(length));
}

void Sequence::Reverse() {
    std::reverse(Bases.begin(), Bases.begin() + Length);
}

void Sequence::Append(char b) {
    if (Length == Capacity) Resize(Capacity + appendGrowth);
    Bases[Length++] = b;
}

void Sequence::Append(std::string_view s) {
    const int32_t n = static_cast<int32_t>(s.size());
    if (Length + n > Capacity) {
        // The capacity that appending the characters one by one would reach.
        int32_t shortBy = Length + n - Capacity;
        Resize(Capacity + (shortBy + appendGrowth - 1) / appendGrowth * appendGrowth);
    }
    std::memcpy(Bases.data() + Length, s.data(), s.size());
    Length += n;
}

void Sequence::Insert(int32_t m, char c) {
    if (Length == Capacity) Resize(Capacity + insertGrowth);
    std::memmove(Bases.data() + m + 1, Bases.data() + m, static_cast<size_t>(Length - m));
    Bases[m] = c;
    ++Length;
}

void Sequence::Remove(int32_t m) {
    Remove(m, 1);
}

void Sequence::Remove(int32_t m, int32_t n) {
    std::memmove(Bases.data() + m, Bases.data() + m + n, static_cast<size_t>(Length - m - n));
    Length -= n;
}

void Sequence::CopyFrom(const char* s, int32_t length) {
    if (s == nullptr) {
        Length = 0;
        return;
    }
    if (length > Capacity) {
        // A fresh array of exactly the text's length; the old contents are overwritten anyway.
        Bases.assign(s, s + length);
        Capacity = length;
    } else {
        std::memmove(Bases.data(), s, static_cast<size_t>(length));
    }
    Length = length;
}

void Sequence::CopyTo(Sequence& target) const {
    if (&target == this) return;
    if (target.Capacity < Capacity) target.Resize(Capacity);
    target.Length = Length;
    std::memcpy(target.Bases.data(), Bases.data(), static_cast<size_t>(Length));
}

void Sequence::Replace(int32_t start, uint64_t packedMer, int32_t merSize) {
    kMers::ExpandMer(packedMer, merSize, Bases.data() + start);
}

int32_t Sequence::ComputeHash() const {
    // 32-bit FNV-1a over the bytes in use, then a final mix whose right shifts are arithmetic.
    uint32_t h = 0x811C9DC5u;
    for (int32_t i = 0; i < Length; ++i)
        h = (h ^ static_cast<uint8_t>(Bases[i])) * 0x01000193u;
    auto sar = [](uint32_t v, int s) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> s); };
    h = h + (h << 13);
    h = h ^ sar(h, 7);
    h = h + (h << 3);
    h = h ^ sar(h, 17);
    h = h + (h << 5);
    return static_cast<int32_t>(h);
}

} // namespace CommonCode
