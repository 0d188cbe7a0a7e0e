#pragma once
#include <atomic>
#include <cstdint>

namespace CommonCode {

// The count pair of a stored k-mer: high 32 bits its occurrences as stored, low 32 bits its occurrences as
// reverse complement (always 0 without canonical counting); its total is the sum of the halves. Counting
// saturates each half at maxHalf (2,147,483,647, what the count table stores): bit 31 of a half is headroom
// that a plain 64-bit addition may pass into for a moment, never a count, so neither half ever carries into
// the other. The tables, the temporary files and the merge all carry it in this form.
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
    // occurrences this call removed above the cap (almost always 0). The hot case (value an increment, the
    // pair below the cap) is one atomic add and a test that is almost never taken: a half that passes the
    // cap is brought back by the thread whose add passed it, so a half exceeds maxHalf by at most the adds
    // in flight, far below the 2^31 of headroom; the occurrences removed over all calls are exactly those
    // added beyond the cap. Values with a half of 2^16 or more are added by compare-and-swap instead, since
    // many of those in flight could use up the headroom.
    static uint64_t AddSaturating(CountPair& slot, CountPair value) {
        std::atomic_ref<CountPair> pair(slot);
        if ((value & bigHalves) != 0) [[unlikely]] {
            CountPair old = pair.load(std::memory_order_relaxed);
            CountPair sum = SaturatingSum(old, value);
            while (!pair.compare_exchange_weak(old, sum, std::memory_order_relaxed))
                sum = SaturatingSum(old, value);
            return Total(old) + Total(value) - Total(sum);
        }
        const CountPair sum = pair.fetch_add(value, std::memory_order_relaxed) + value;
        if ((sum & overCap) == 0) [[likely]]
            return 0;
        CountPair old = pair.load(std::memory_order_relaxed);
        while ((old & overCap) != 0)
            if (pair.compare_exchange_weak(old, Saturated(old), std::memory_order_relaxed))
                return Total(old) - Total(Saturated(old));
        return 0;
    }

private:
    static constexpr CountPair overCap = 0x8000000080000000u;   // bit 31 of each half: above maxHalf
    static constexpr CountPair bigHalves = 0xFFFF0000FFFF0000u; // a half of 2^16 or more
};

} // namespace CommonCode
