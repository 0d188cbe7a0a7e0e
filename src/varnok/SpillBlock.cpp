#include "varnok/SpillBlock.h"

#include <algorithm>

#include "kmer/kMers.h"
#include "varnok/ReadSpill.h"

namespace Varnok {

namespace {

inline int32_t CodeOf(char c) {
    return CommonCode::kMers::baseCodes[static_cast<uint8_t>(c)];
}

// Tiles the fragment of length bases starting at base offset of word first. The forward k-mer and its
// reverse complement roll along it, both left-aligned: the forward one takes each base at the bottom of its
// 2k bits, the reverse complement the base's complement at the top, the bits below its 2k masked off.
template <bool canonical>
int32_t TileFragment(const uint64_t* first, int32_t offset, int32_t length, int32_t merSize, uint64_t lowest,
                     uint64_t span, uint64_t* merSet) {
    const int shift = (64 - 2 * merSize) & 63;
    const uint64_t mask = ~uint64_t{0} << shift;
    const uint64_t* word = first;
    uint64_t bits = *word << (2 * offset); // the next base in bits 63..62
    int32_t left = 32 - offset;            // bases still in bits
    uint64_t forward = 0, reverse = 0;
    const auto roll = [&] {
        if (left == 0) {
            bits = *++word;
            left = 32;
        }
        const uint64_t code = bits >> 62;
        bits <<= 2;
        --left;
        forward = (forward << 2) | (code << shift);
        reverse = ((reverse >> 2) | ((3 ^ code) << 62)) & mask;
    };
    for (int32_t j = 0; j < merSize - 1; ++j)
        roll();
    const int32_t count = length - merSize + 1;
    int32_t kept = 0;
    for (int32_t m = 0; m < count; ++m) {
        roll();
        merSet[kept] = forward;
        const uint64_t stored = canonical ? std::min(forward, reverse) : forward;
        kept += static_cast<int32_t>(stored - lowest <= span);
    }
    return kept;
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
    AddFragments(read, merSize, true, spill);
}

void SpillBlock::AddWindow(std::string_view window, int32_t merSize, ReadSpill& spill) {
    AddFragments(window, merSize, false, spill);
}

void SpillBlock::AddFragments(std::string_view read, int32_t merSize, bool newRead, ReadSpill& spill) {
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
            AddPiece(piece, maxFragment, newRead, spill);
        AddPiece(piece, static_cast<int32_t>(length), newRead, spill);
    }
}

void SpillBlock::AddPiece(const char* bases, int32_t length, bool newRead, ReadSpill& spill) {
    if (noBases + length > capacityBases || noFragments == capacityFragments) {
        // A read begun by this call counts in the new block.
        noReads -= newRead;
        Flush(spill);
        noReads = newRead;
    }
    lengths[static_cast<size_t>(noFragments++)] = static_cast<uint16_t>(length);
    // The word being filled is kept in a register: its bases so far are its high bits, shifted down as they
    // arrive, and it is stored whenever it has 32 of them and once more at the end.
    uint64_t* word = words.data() + (noBases >> 5);
    int32_t filled = static_cast<int32_t>(noBases & 31);
    uint64_t bits = filled == 0 ? 0 : *word >> (64 - 2 * filled);
    for (int32_t j = 0; j < length; ++j) {
        bits = (bits << 2) | static_cast<uint64_t>(CodeOf(bases[j]));
        if (++filled == 32) {
            *word++ = bits;
            bits = 0;
            filled = 0;
        }
    }
    if (filled > 0) *word = bits << (64 - 2 * filled);
    noBases += length;
}

int32_t SpillBlock::Tile(int64_t firstBase, int32_t length, int32_t merSize, bool canonical,
                         const MerRange& range, uint64_t* merSet) const {
    const uint64_t* first = words.data() + (firstBase >> 5);
    const int32_t offset = static_cast<int32_t>(firstBase & 31);
    // Branch-free: the range test is one unsigned comparison, the canonical choice a select, and a k-mer
    // out of range is overwritten by the next one. Half the k-mers of a read fall out of a half range in no
    // pattern a branch could predict.
    const uint64_t span = range.highest - range.lowest;
    if (canonical) return TileFragment<true>(first, offset, length, merSize, range.lowest, span, merSet);
    return TileFragment<false>(first, offset, length, merSize, range.lowest, span, merSet);
}

} // namespace Varnok
