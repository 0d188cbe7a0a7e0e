#include "tools/MerRange.h"

#include <charconv>

#include "platform/VarnokError.h"

namespace Varnok {

MerRange::MerRange(uint64_t sliceNo, uint64_t noSlices) : sliceNo(sliceNo), noSlices(noSlices) {
    if (noSlices == 0 || sliceNo == 0 || sliceNo > noSlices)
        throw CommonCode::VarnokError("--range " + std::to_string(sliceNo) + "/" + std::to_string(noSlices) +
                                      ": needs 1 <= I <= N");
}

MerRange MerRange::Parse(const std::string& text) {
    const size_t slash = text.find('/');
    uint64_t numbers[2] = {0, 0};
    bool good = slash != std::string::npos;
    for (int part = 0; good && part < 2; ++part) {
        const char* first = text.data() + (part == 0 ? 0 : slash + 1);
        const char* last = text.data() + (part == 0 ? slash : text.size());
        const auto [end, error] = std::from_chars(first, last, numbers[part]);
        good = first != last && error == std::errc() && end == last;
    }
    if (!good)
        throw CommonCode::VarnokError("--range " + text + ": not I/N (two whole numbers, 1 <= I <= N)");
    if (numbers[0] == 0 || numbers[0] > numbers[1])
        throw CommonCode::VarnokError("--range " + text + ": needs 1 <= I <= N");
    return MerRange(numbers[0], numbers[1]);
}

uint64_t MerRange::Bound(uint64_t s, int32_t merSize) const {
    const unsigned __int128 space = static_cast<unsigned __int128>(1) << (2 * merSize);
    const uint64_t value = static_cast<uint64_t>(space * s / noSlices);
    return value << (64 - 2 * merSize);
}

uint64_t MerRange::FirstMer(int32_t merSize) const {
    return Bound(sliceNo - 1, merSize);
}

uint64_t MerRange::EndMer(int32_t merSize) const {
    return Bound(sliceNo, merSize);
}

bool MerRange::Contains(uint64_t packedMer, int32_t merSize) const {
    return packedMer >= FirstMer(merSize) && (ReachesEnd() || packedMer < EndMer(merSize));
}

// floor(s 4^k / N) exactly, with 4^k up to 2^126 and s, N up to 2^64 - 1, where the product would not fit
// 128 bits: s = qN + r (q 0 or 1, as s <= N) gives q 4^k + floor(r 2^(2k) / N), whose second term is found
// by long division one bit at a time (the remainder stays below N, so doubling it fits 128 bits).
CommonCode::LongMer MerRange::LongBound(uint64_t s, int32_t merSize) const {
    using CommonCode::LongMer;
    const int bits = 2 * merSize;
    const LongMer q = s / noSlices;
    LongMer remainder = s % noSlices, quotient = 0;
    for (int b = 0; b < bits; ++b) {
        remainder <<= 1;
        quotient <<= 1;
        if (remainder >= noSlices) {
            remainder -= noSlices;
            quotient |= 1;
        }
    }
    const LongMer value = (q << bits) + quotient;
    return value << (128 - bits);
}

CommonCode::LongMer MerRange::FirstLongMer(int32_t merSize) const {
    return LongBound(sliceNo - 1, merSize);
}

CommonCode::LongMer MerRange::EndLongMer(int32_t merSize) const {
    return LongBound(sliceNo, merSize);
}

bool MerRange::ContainsLong(CommonCode::LongMer packedMer, int32_t merSize) const {
    return packedMer >= FirstLongMer(merSize) && (ReachesEnd() || packedMer < EndLongMer(merSize));
}

} // namespace Varnok
