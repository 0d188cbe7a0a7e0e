/*
 * Checks that the packed k-mer traits behave alike on a 64-bit and a 128-bit word. WithMerWord
 * turns a run-time k into a word type, handed to a generic lambda as an empty tag from which the
 * tests read the type. One test walks every supported k and checks which width is chosen; the
 * other packs hand-written sequences and unpacks them through the width their length selects.
 */
#include "kmer/MerWord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

using CommonCode::LongMer;
using CommonCode::MerWord;

namespace {

// The width of the word WithMerWord chose, returned through it.
template <class Word> int32_t BitsOf(std::type_identity<Word>) {
    return MerWord<Word>::bits;
}

TEST(MerWordTest, EveryKTakesTheWordWhoseRangeHoldsIt) {
    EXPECT_EQ(CommonCode::minMerSize, 1);
    EXPECT_EQ(CommonCode::maxMerSize, 63);
    // The two ranges must adjoin: a gap would leave some k without a word, and an overlap would
    // make the choice ambiguous.
    EXPECT_EQ(MerWord<LongMer>::minMerSize, MerWord<uint64_t>::maxMerSize + 1);
    for (int32_t k = CommonCode::minMerSize; k <= CommonCode::maxMerSize; ++k) {
        const int32_t bits = CommonCode::WithMerWord(k, [](auto word) { return BitsOf(word); });
        const bool inNarrow = k >= MerWord<uint64_t>::minMerSize && k <= MerWord<uint64_t>::maxMerSize;
        const bool inWide = k >= MerWord<LongMer>::minMerSize && k <= MerWord<LongMer>::maxMerSize;
        EXPECT_EQ(bits, inNarrow ? 64 : 128) << k;
        EXPECT_NE(inNarrow, inWide) << k;
        EXPECT_EQ(CommonCode::IsLongMerSize(k), inWide) << k;
        // A word keeps at least one base of room above its k-mers (the core's right-aligned empty mark).
        EXPECT_LT(2 * k, bits) << k;
    }
    EXPECT_EQ(CommonCode::MerSizeRangeText(), "1 to 63");
    // The count cap: the largest int32, so that the table's uint32 count fields keep their top bit clear.
    EXPECT_EQ(CommonCode::maxCount, 2147483647u);
}

TEST(MerWordTest, BothWidthsPackExpandAndReverseComplementAlike) {
    struct Case {
        std::string bases, reverseComplement;
    };
    const Case cases[] = {
        {"A", "T"},
        {"ACGTTGCAACGTAC", "GTACGTTGCAACGT"},
        {std::string(31, 'G'), std::string(31, 'C')},
        {"ACGTACGTACGTACGTACGTACGTACGTACGTA", "TACGTACGTACGTACGTACGTACGTACGTACGT"},
        {std::string(62, 'T') + "A", "T" + std::string(62, 'A')},
    };
    const auto check = [](auto word, const Case& c) {
        using Word = typename decltype(word)::type;
        using Traits = MerWord<Word>;
        const auto k = static_cast<int32_t>(c.bases.size());
        const Word mer = Traits::Condense(c.bases, k);
        EXPECT_EQ(Traits::Expand(mer, k), c.bases);
        EXPECT_EQ(Traits::Expand(Traits::ReverseComplement(mer, k), k), c.reverseComplement);
        EXPECT_EQ(mer & Traits::UnusedBits(k), Word{0}) << c.bases;
        // The mask must stay below the bases. For k = 14 in a 64-bit word the bases fill bits
        // 63..36, so shifting the mask right by 36 must leave nothing.
        EXPECT_EQ(Traits::UnusedBits(k) >> (Traits::bits - 2 * k), Word{0}) << c.bases;
        // The longest case has 63 bases, and the string below is built with an explicit length, so
        // no terminator is needed from Expand.
        char text[64] = {};
        Traits::Expand(mer, k, text);
        EXPECT_EQ(std::string(text, static_cast<size_t>(k)), c.bases);
        // In both widths the first base sits in the top two bits of the high 64 bits; a leading G
        // gives 2.
        EXPECT_EQ(Traits::High(mer) >> 62,
                  static_cast<uint64_t>(CommonCode::kMers::baseCodes[uint8_t(c.bases[0])]));
    };
    for (const Case& c : cases)
        CommonCode::WithMerWord(static_cast<int32_t>(c.bases.size()), [&](auto word) { check(word, c); });
}

} // namespace
