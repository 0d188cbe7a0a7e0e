#pragma once
#include <atomic>
#include <cstdint>

namespace CommonCode {

// The count pair of a stored k-mer: high 32 bits its occurrences as stored, low 32 bits its occurrences as
// reverse complement (always 0 without canonical counting); its total is the sum of the halves. Counting
// saturates each half at maxHalf (2,147,483,647, what the count table stores), so bit 31 of a half stays
// clear and neither half ever carries into the other. The tables, the temporary files and the merge all
// carry it in this form.
using CountPair = uint64_t;

struct CountPairs {
    static constexpr CountPair forwardOne = CountPair{1} << 32; // one occurrence as stored
    static constexpr CountPair reverseOne = 1;                  // one occurrence as reverse complement
    static constexpr uint64_t maxHalf = 2147483647;             // the cap of each half
    static constexpr CountPair maxPair = (maxHalf << 32) | maxHalf;
    static constexpr uint64_t Forward(CountPair pair) { return pair >> 32; }
    static constexpr uint64_t Reverse(CountPair pair) { return pair & 0xFFFFFFFFu; }
    static constexpr uint64_t Total(CountPair pair) { return Forward(pair) + Reverse(pair); }
    static constexpr CountPair Make(uint64_t forward, uint64_t reverse) { return (forward << 32) | reverse; }

    // Each half of pair at most maxHalf.
    static constexpr CountPair Saturated(CountPair pair) {
        return Make(Forward(pair) < maxHalf ? Forward(pair) : maxHalf,
                    Reverse(pair) < maxHalf ? Reverse(pair) : maxHalf);
    }
    // a + b half by half, each half saturated at maxHalf; a and b may hold any halves.
    static constexpr CountPair SaturatingSum(CountPair a, CountPair b) {
        const uint64_t forward = Forward(a) + Forward(b), reverse = Reverse(a) + Reverse(b);
        return Make(forward < maxHalf ? forward : maxHalf, reverse < maxHalf ? reverse : maxHalf);
    }

    // Adds value to the pair that many threads update at once, saturating each half, and returns the
    // occurrences this call left out at the cap (almost always 0). The hot case is a plain atomic add whose
    // result nobody waits for: while every half of the pair is below 2^30 and value's halves below 2^16,
    // the adds of all threads in flight (at most one each) cannot bring a half to the cap. Otherwise the
    // sum is saturated by compare-and-swap, and a half already at the cap is not written at all.
    static uint64_t AddSaturating(CountPair& slot, CountPair value) {
        std::atomic_ref<CountPair> pair(slot);
        CountPair old = pair.load(std::memory_order_relaxed);
        if (((old & nearCap) | (value & bigHalves)) == 0) [[likely]] {
            pair.fetch_add(value, std::memory_order_relaxed);
            return 0;
        }
        CountPair sum = SaturatingSum(old, value);
        while (sum != old && !pair.compare_exchange_weak(old, sum, std::memory_order_relaxed))
            sum = SaturatingSum(old, value);
        return Total(old) + Total(value) - Total(sum);
    }

private:
    static constexpr CountPair nearCap = 0xC0000000C0000000u;   // a half of 2^30 or more
    static constexpr CountPair bigHalves = 0xFFFF0000FFFF0000u; // a half of 2^16 or more
};

} // namespace CommonCode
