#pragma once
#include <cstdint>

namespace MerCollections {

class HashHelpers {
public:
    // 64 - 2k: the shift that right-aligns a packed k-mer; each table keeps its own.
    static int32_t HashShiftFor(int32_t merSize) { return 64 - 2 * merSize; }
    // High 32 bits of the left-aligned key XOR low 32 bits of the right-aligned key, bit 31 cleared. At
    // k = 16 the two halves are the same 32 bits and would cancel to 0 for every key; the high half XOR its
    // own top half stands in for them there (still one hash for one k-mer, and a bijection on 32 bits).
    static uint32_t HashMer(uint64_t key, int32_t hashShift) {
        const uint32_t high = static_cast<uint32_t>(key >> 32);
        const uint32_t low = hashShift == 32 ? high >> 16 : static_cast<uint32_t>(key >> (hashShift & 63));
        return (high ^ low) & 0x7FFFFFFFu;
    }
};

// a % d for 32-bit a and a fixed 32-bit d >= 1 by two multiplications instead of a division (Lemire, Kaser
// and Kurz, "Faster remainder by direct computation"); exact for every 32-bit a and d.
class FastDivisor {
public:
    FastDivisor() = default;
    explicit FastDivisor(uint32_t d) : divisor(d), magic(~uint64_t{0} / d + 1) {}
    uint32_t Mod(uint32_t a) const {
        uint64_t low = magic * a;
        return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * divisor) >> 64);
    }

private:
    uint64_t divisor = 1;
    uint64_t magic = 0; // with divisor 1 every remainder is 0
};

} // namespace MerCollections
