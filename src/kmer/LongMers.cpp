/*
 * Packs bases into left-aligned 128-bit words and unpacks them again. The whole-string overloads
 * end in the one taking a start, which checks and packs; the incremental form then slides that
 * word along a read base by base.
 */
#include "kmer/LongMers.h"

#include <algorithm>

#include "kmer/kMers.h"

namespace CommonCode {

namespace {

// Left-aligning shift for k bases: the packed value's low 128-2k bits stay zero; k = 64 needs none.
constexpr int LongAlignShift(int32_t merSize) {
    return (128 - 2 * merSize) & 127;
}

} // namespace

bool LongMers::CondenseMer(std::string_view seq, int32_t start, int32_t merSize, LongMer& packedMer) {
    packedMer = 0;
    if (merSize < 1 || merSize > maxBases || start < 0 ||
        seq.size() < static_cast<size_t>(start) + static_cast<size_t>(merSize))
        return false;
    LongMer mer = 0;
    for (int32_t i = 0; i < merSize; ++i) {
        const int8_t code = kMers::baseCodes[static_cast<uint8_t>(seq[static_cast<size_t>(start + i)])];
        if (code < 0) return false;
        mer = (mer << 2) | static_cast<LongMer>(code);
    }
    packedMer = mer << LongAlignShift(merSize);
    return true;
}

bool LongMers::CondenseMer(std::string_view mer, LongMer& packedMer) {
    // Tested before the cast below, which could narrow a huge length into the accepted range.
    if (mer.size() > static_cast<size_t>(maxBases)) {
        packedMer = 0;
        return false;
    }
    return CondenseMer(mer, 0, static_cast<int32_t>(mer.size()), packedMer);
}

LongMer LongMers::CondenseMer(std::string_view mer) {
    LongMer packedMer;
    CondenseMer(mer, packedMer);
    // An all-A k-mer also packs to 0, so 0 alone does not prove failure.
    return packedMer;
}

bool LongMers::CondenseMerIncremental(int32_t merSize, LongMer previousMer, char nextBase, LongMer& nextMer) {
    const int8_t code = kMers::baseCodes[static_cast<uint8_t>(nextBase)];
    if (code < 0) {
        nextMer = 0;
        return false;
    }
    // The oldest base falls off the top and the last slot comes free: for k = 33 the align shift
    // is 62, so the new code lands in bits 63..62.
    nextMer = (previousMer << 2) | (static_cast<LongMer>(code) << LongAlignShift(merSize));
    return true;
}

std::string LongMers::ExpandMer(LongMer packedMer, int32_t merSize) {
    std::string s(static_cast<size_t>(std::clamp(merSize, 0, maxBases)), 'A');
    // Passes the clamped length, not merSize, so the writes stay inside s.
    ExpandMer(packedMer, static_cast<int32_t>(s.size()), s.data());
    return s;
}

void LongMers::ExpandMer(LongMer packedMer, int32_t merSize, char* out) {
    for (int32_t i = 0; i < merSize; ++i) {
        out[i] = kMers::baseLetters[static_cast<size_t>(packedMer >> 126)];
        packedMer <<= 2;
    }
}

} // namespace CommonCode
