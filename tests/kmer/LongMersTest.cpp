/*
 * Checks the packing of k-mers of 1 to 64 bases into a pair of 64-bit halves, on random sequences
 * from seeded simulators. Packing is compared with an oracle built from the encoding, with halves
 * written out by hand and, up to 32 bases, with the one-word packing of kMers. Reverse complements
 * and canonical forms are compared with the same operations on text, and sliding a window by one
 * base with packing that window afresh. Refused input must return false, and where the output is
 * checked it must be zero.
 */
#include "kmer/LongMers.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ReadSimulator.h"
#include "kmer/kMers.h"

using CommonCode::LongMer;
using CommonCode::LongMers;

namespace {

// Oracle written from the encoding alone: base i (from 0) in bits 127-2i..126-2i, A0 C1 G2 T3; returned
// as (high, low) so that the halves are checked as the table file stores them.
std::pair<uint64_t, uint64_t> ReferenceHalves(std::string_view s) {
    // Takes at most 64 characters, all of them bases: there are only two halves, and a character
    // that find misses would put stray bits into the result.
    uint64_t halves[2] = {0, 0};
    for (size_t i = 0; i < s.size(); ++i) {
        const uint64_t code = std::string_view("ACGT").find(static_cast<char>(std::toupper(s[i])));
        // For i = 33 this is halves[1] with a shift of 62 - 2 * 1 = 60, so the code sits in bits
        // 61..60.
        halves[i / 32] |= code << (62 - 2 * (i % 32));
    }
    return {halves[0], halves[1]};
}

} // namespace

TEST(LongMersTest, PacksAsTheTableStoresTheHalves) {
    TestSupport::ReadSimulator sim(5);
    for (int32_t k = 1; k <= 64; ++k) {
        const std::string s = sim.RandomBases(static_cast<size_t>(k));
        LongMer packed = 1;
        ASSERT_TRUE(LongMers::CondenseMer(s, packed)) << k;
        EXPECT_EQ(std::make_pair(LongMers::High(packed), LongMers::Low(packed)), ReferenceHalves(s)) << k;
        EXPECT_EQ(packed & ~LongMers::BasesMask(k), 0u) << k;
        EXPECT_EQ(LongMers::ExpandMer(packed, k), s);
        EXPECT_EQ(LongMers::FromHalves(LongMers::High(packed), LongMers::Low(packed)), packed);
        // Up to 32 bases the high half is kMers' packed k-mer.
        if (k <= 32) {
            EXPECT_EQ(LongMers::High(packed), CommonCode::kMers::CondenseMer(s)) << k;
            EXPECT_EQ(LongMers::Low(packed), 0u) << k;
        }
    }
    // Worked examples, halves written out.
    const struct {
        std::string text;
        uint64_t high, low;
    } examples[] = {
        {std::string(32, 'T'), ~uint64_t{0}, 0},
        {std::string(32, 'A') + "C", 0, uint64_t{1} << 62},
        {"G" + std::string(62, 'A'), uint64_t{2} << 62, 0},
        {std::string(60, 'A') + "GT", 0, uint64_t{0xB} << 4}, // k = 62: bases 61 and 62 in bits 7..4
    };
    for (const auto& e : examples) {
        const LongMer packed = LongMers::CondenseMer(e.text);
        EXPECT_EQ(LongMers::High(packed), e.high) << e.text;
        EXPECT_EQ(LongMers::Low(packed), e.low) << e.text;
    }
}

TEST(LongMersTest, ReverseComplementAndCanonicalAgainstText) {
    TestSupport::ReadSimulator sim(9);
    for (int32_t k = 1; k <= 64; ++k) {
        for (int round = 0; round < 4; ++round) {
            // Round 0 takes all A, which packs to zero while its reverse complement sets all 2k
            // bits.
            const std::string s = round == 0 ? std::string(static_cast<size_t>(k), 'A')
                                             : sim.RandomBases(static_cast<size_t>(k));
            const std::string rcText = TestSupport::ReadSimulator::ReverseComplement(s);
            const LongMer mer = LongMers::CondenseMer(s);
            const LongMer rc = LongMers::ReverseComplement(mer, k);
            EXPECT_EQ(rc, LongMers::CondenseMer(rcText)) << s;
            EXPECT_EQ(rc & ~LongMers::BasesMask(k), 0u) << s;
            EXPECT_EQ(LongMers::ReverseComplement(rc, k), mer) << s;
            // Codes rise in the order A, C, G, T, so for two k-mers of one length the smaller
            // packed value is also the first in alphabetical order, and std::min on the texts
            // makes the same choice.
            EXPECT_EQ(LongMers::ExpandMer(LongMers::Canonical(mer, k), k), std::min(s, rcText)) << s;
        }
    }
    // A palindrome at even k is its own reverse complement and its own canonical form.
    for (const std::string& p : {std::string("ACGT") + std::string(28, 'A') + std::string(28, 'T') + "ACGT",
                                 std::string(16, 'G') + std::string(16, 'C')}) {
        // 64 for the first text, which fills both halves, and 32 for the second, which fills just
        // the high one.
        const int32_t k = static_cast<int32_t>(p.size());
        const LongMer mer = LongMers::CondenseMer(p);
        EXPECT_EQ(LongMers::ReverseComplement(mer, k), mer) << p;
        EXPECT_EQ(LongMers::Canonical(mer, k), mer) << p;
    }
}

TEST(LongMersTest, NonBasesAndBadLengthsAreRefused) {
    std::string read = std::string(40, 'C');
    LongMer packed = 1;
    for (char bad : {'N', 'n', '.', '\0', static_cast<char>(0xC3)}) {
        read[37] = bad;
        packed = 1;
        EXPECT_FALSE(LongMers::CondenseMer(read, packed));
        EXPECT_EQ(packed, 0u);
        EXPECT_FALSE(LongMers::CondenseMer(read, 0, 38, packed));
        EXPECT_TRUE(LongMers::CondenseMer(read, 0, 37, packed)); // stops before it
        // The call above left 37 packed bases in packed, which is both input and output here, so
        // the zero below has to come from this refusal.
        EXPECT_FALSE(LongMers::CondenseMerIncremental(40, packed, bad, packed));
        EXPECT_EQ(packed, 0u);
    }
    EXPECT_FALSE(LongMers::CondenseMer(std::string(65, 'A'), packed));
    EXPECT_FALSE(LongMers::CondenseMer("", packed));
    EXPECT_FALSE(LongMers::CondenseMer("ACGT", 2, 3, packed)); // past the end
}

TEST(LongMersTest, IncrementalMatchesPackingEachWindow) {
    TestSupport::ReadSimulator sim(3);
    // At 32 the new base lands in the last place of the high half, at 33 in the first place of the
    // low half, and at 64 no bits are left unused.
    for (const int32_t k : {32, 33, 47, 63, 64}) {
        const std::string read = sim.RandomBases(200);
        LongMer mer;
        ASSERT_TRUE(LongMers::CondenseMer(read, 0, k, mer));
        for (int32_t i = 1; i + k <= 200; ++i) {
            LongMer next;
            ASSERT_TRUE(LongMers::CondenseMerIncremental(k, mer, read[static_cast<size_t>(i + k - 1)], next));
            LongMer fresh;
            ASSERT_TRUE(LongMers::CondenseMer(read, i, k, fresh));
            ASSERT_EQ(next, fresh) << k << " " << i;
            // The next step starts from the slid value, not from the fresh one, so the whole chain
            // of steps is tested.
            mer = next;
        }
    }
}
