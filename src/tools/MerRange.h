#pragma once
#include <cstdint>
#include <string>

#include "kmer/LongMers.h"

namespace Varnok {

// Slice I of N (1 <= I <= N) of the k-mer space. Over the 2k-bit k-mer values v (the packed k-mer shifted
// right by 64 - 2k, or for k >= 32 the 128-bit LongMer shifted right by 128 - 2k; 0 <= v < 4^k) slice I holds
// floor((I-1) 4^k / N) <= v < floor(I 4^k / N), so the N slices are disjoint, ascend with I, cover the space
// and differ in size by at most one value. The whole space is slice 1 of 1.
class MerRange {
public:
    MerRange() = default;
    MerRange(uint64_t sliceNo, uint64_t noSlices);
    // "I/N" as typed after --range; throws VarnokError "--range TEXT: cause" when it is not such a pair.
    static MerRange Parse(const std::string& text);

    uint64_t SliceNo() const { return sliceNo; }
    uint64_t NoSlices() const { return noSlices; }
    bool IsWhole() const { return noSlices == 1; }
    // The smallest packed k-mer of the slice for k-mer length merSize.
    uint64_t FirstMer(int32_t merSize) const;
    // True when the slice reaches the end of the space; otherwise EndMer is the first packed k-mer above it.
    bool ReachesEnd() const { return sliceNo == noSlices; }
    uint64_t EndMer(int32_t merSize) const;
    bool Contains(uint64_t packedMer, int32_t merSize) const;
    // The same for long k-mers (32 <= merSize <= 63), packed as LongMers packs them.
    CommonCode::LongMer FirstLongMer(int32_t merSize) const;
    CommonCode::LongMer EndLongMer(int32_t merSize) const;
    bool ContainsLong(CommonCode::LongMer packedMer, int32_t merSize) const;
    // FirstMer/EndMer or FirstLongMer/EndLongMer by the k-mer type (uint64_t or LongMer).
    template <class Mer> Mer First(int32_t merSize) const;
    template <class Mer> Mer End(int32_t merSize) const;

private:
    // The first value of slice s + 1 (s from 0 to N), shifted into packed position; s = N is 4^k, which
    // only ReachesEnd stands for.
    uint64_t Bound(uint64_t s, int32_t merSize) const;
    CommonCode::LongMer LongBound(uint64_t s, int32_t merSize) const;
    uint64_t sliceNo = 1;
    uint64_t noSlices = 1;
};

template <> inline uint64_t MerRange::First<uint64_t>(int32_t merSize) const {
    return FirstMer(merSize);
}
template <> inline uint64_t MerRange::End<uint64_t>(int32_t merSize) const {
    return EndMer(merSize);
}
template <> inline CommonCode::LongMer MerRange::First<CommonCode::LongMer>(int32_t merSize) const {
    return FirstLongMer(merSize);
}
template <> inline CommonCode::LongMer MerRange::End<CommonCode::LongMer>(int32_t merSize) const {
    return EndLongMer(merSize);
}

} // namespace Varnok
