#include "varnok/SpillBlock.h"

#include "kmer/kMers.h"
#include "varnok/ReadSpill.h"

namespace Varnok {

namespace {

inline int32_t CodeOf(char c) {
    return CommonCode::kMers::baseCodes[static_cast<uint8_t>(c)];
}

} // namespace

SpillBlock::SpillBlock()
    : lengths(static_cast<size_t>(capacityFragments)), words(static_cast<size_t>(WordsFor(capacityBases))) {}

void SpillBlock::Clear() {
    noFragments = 0;
    noBases = 0;
    noReads = 0;
}

void SpillBlock::Flush(ReadSpill& spill) {
    if (noReads == 0 && noFragments == 0) return;
    spill.Append(*this);
    Clear();
}

void SpillBlock::AddRead(std::string_view read, int32_t merSize, ReadSpill& spill) {
    ++noReads;
    const char* p = read.data();
    const auto n = static_cast<int64_t>(read.size());
    const int64_t step = maxFragment - merSize + 1;
    int64_t i = 0;
    while (i < n) {
        while (i < n && CodeOf(p[i]) < 0)
            ++i;
        const int64_t start = i;
        while (i < n && CodeOf(p[i]) >= 0)
            ++i;
        int64_t length = i - start;
        if (length < merSize) continue;
        const char* piece = p + start;
        for (; length > maxFragment; length -= step, piece += step)
            AddPiece(piece, maxFragment, spill);
        AddPiece(piece, static_cast<int32_t>(length), spill);
    }
}

void SpillBlock::AddPiece(const char* bases, int32_t length, ReadSpill& spill) {
    if (noBases + length > capacityBases || noFragments == capacityFragments) {
        // The read in progress counts in the new block.
        --noReads;
        Flush(spill);
        noReads = 1;
    }
    lengths[static_cast<size_t>(noFragments++)] = static_cast<uint16_t>(length);
    uint64_t* w = words.data();
    int64_t b = noBases;
    for (int32_t j = 0; j < length; ++j, ++b) {
        const auto code = static_cast<uint64_t>(CodeOf(bases[j]));
        if ((b & 31) == 0) w[b >> 5] = 0;
        w[b >> 5] |= code << (62 - 2 * (b & 31));
    }
    noBases = b;
}

int32_t SpillBlock::Tile(int64_t firstBase, int32_t length, int32_t merSize, bool canonical,
                         const MerRange& range, uint64_t* merSet, uint8_t* merValid) const {
    // The forward k-mer and its reverse complement roll along the fragment, both left-aligned: the forward
    // one takes each base at the bottom of its 2k bits, the reverse complement the base's complement at
    // the top, the bits below its 2k masked off.
    const int shift = (64 - 2 * merSize) & 63;
    const uint64_t mask = ~uint64_t{0} << shift;
    const uint64_t* w = words.data();
    uint64_t forward = 0, reverse = 0;
    int64_t b = firstBase;
    for (int32_t j = 0; j < merSize - 1; ++j, ++b) {
        const uint64_t code = (w[b >> 5] >> (62 - 2 * (b & 31))) & 3;
        forward = (forward << 2) | (code << shift);
        reverse = ((reverse >> 2) | ((3 ^ code) << 62)) & mask;
    }
    const int32_t count = length - merSize + 1;
    for (int32_t m = 0; m < count; ++m, ++b) {
        const uint64_t code = (w[b >> 5] >> (62 - 2 * (b & 31))) & 3;
        forward = (forward << 2) | (code << shift);
        reverse = ((reverse >> 2) | ((3 ^ code) << 62)) & mask;
        merSet[m] = forward;
        const uint64_t stored = canonical && reverse < forward ? reverse : forward;
        merValid[m] = static_cast<uint8_t>(range.Contains(stored));
    }
    return count;
}

} // namespace Varnok
