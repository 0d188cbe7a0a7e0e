/*
 * Tests packing of DNA text into a 64-bit word, unpacking, reverse complement, sliding by one base
 * and tiling a read into its k-mers. Expected values come from hand-worked words, from
 * ReferencePack, which derives the word bit by bit, and from the text reverse complement of the
 * read simulator. A rule runs through the tests: text that cannot be packed yields zero, and since
 * a run of A also packs to zero, the bool result or the validity array must tell the two apart.
 * Outputs are often filled with junk beforehand, so a call that forgets to write is noticed.
 */
#include "kmer/kMers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/ReadSimulator.h"

using CommonCode::kMers;

namespace {

// Oracle for packing, written from the encoding alone: first base in bits 63..62, A0 C1 G2 T3.
bool ReferencePack(std::string_view s, uint64_t& packed) {
    packed = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        size_t code =
            std::string_view("ACGT").find(static_cast<char>(std::toupper(static_cast<unsigned char>(s[i]))));
        if (code == std::string_view::npos || s[i] == '\0') {
            // Drops the bases gathered so far, since a failed packing must give zero and not a
            // partial word.
            packed = 0;
            return false;
        }
        // ACGT puts 0, 1, 2 and 3 at bits 62, 60, 58 and 56, giving 0x1B in the top byte. The 32nd
        // base lands at bit 0, so s may hold at most 32 characters.
        packed |= static_cast<uint64_t>(code) << (62 - 2 * i);
    }
    return true;
}

struct WorkedExample {
    std::string mer;
    uint64_t packed;
    std::string reverseComplement;
    uint64_t packedReverseComplement;
};

// AACG is 00 00 01 10, so its top byte is 0x06; its reverse complement CGTT is 01 10 11 11, or
// 0x6F.
const WorkedExample workedExamples[] = {
    {"ACGT", 0x1B00000000000000ULL, "ACGT", 0x1B00000000000000ULL},
    {"AACG", 0x0600000000000000ULL, "CGTT", 0x6F00000000000000ULL},
    {"GATTA", 0x8F00000000000000ULL, "TAATC", 0xC340000000000000ULL},
    {"A", 0x0000000000000000ULL, "T", 0xC000000000000000ULL},
    {std::string(31, 'C') + "A", 0x5555555555555554ULL, "T" + std::string(31, 'G'), 0xEAAAAAAAAAAAAAAAULL},
};

TEST(kMersTest, WorkedExamples) {
    for (const auto& e : workedExamples) {
        const int32_t k = static_cast<int32_t>(e.mer.size());
        // None of the examples packs to 1, so a call that returned true without writing would fail
        // the next check.
        uint64_t packed = 1;
        EXPECT_TRUE(kMers::CondenseMer(e.mer, k, packed)) << e.mer;
        EXPECT_EQ(packed, e.packed) << e.mer;
        EXPECT_EQ(kMers::CondenseMer(e.mer), e.packed);
        EXPECT_EQ(kMers::CondenseMer(e.mer, k), e.packed);
        EXPECT_EQ(kMers::ExpandMer(e.packed, k), e.mer);
        EXPECT_EQ(kMers::ReverseComplement(e.packed, k), e.packedReverseComplement) << e.mer;
        EXPECT_EQ(kMers::ReverseComplement(e.mer), e.reverseComplement);
        EXPECT_EQ(kMers::CondenseMer(e.reverseComplement), e.packedReverseComplement);
    }
}

TEST(kMersTest, ReverseComplementTwiceIsIdentityForEveryK) {
    std::mt19937_64 rng(7);
    for (int32_t k = 1; k <= 32; ++k) {
        // Keeps the top 2k bits, where the bases are; k = 3 gives 0xFC00000000000000.
        const uint64_t mask = k == 32 ? ~0ULL : ~0ULL << (64 - 2 * k);
        // All A, all T and three random k-mers.
        for (uint64_t mer : {uint64_t{0}, mask, rng() & mask, rng() & mask, rng() & mask}) {
            uint64_t rc = kMers::ReverseComplement(mer, k);
            EXPECT_EQ(rc & ~mask, 0u) << "k=" << k; // the tail stays zero
            // Not enough alone: complementing without reversing also undoes itself, so the text
            // comparison below is needed to prove the order.
            EXPECT_EQ(kMers::ReverseComplement(rc, k), mer) << "k=" << k;
            // Against the text form as an oracle.
            EXPECT_EQ(kMers::ExpandMer(rc, k),
                      TestSupport::ReadSimulator::ReverseComplement(kMers::ExpandMer(mer, k)));
        }
    }
}

TEST(kMersTest, OnlyAcgtInEitherCaseAreBases) {
    int bases = 0;
    for (int c = 0; c < 256; ++c) {
        int64_t code = kMers::baseCodes[static_cast<size_t>(c)];
        size_t expected = std::string_view("ACGT").find(static_cast<char>(std::toupper(c)));
        if (c != 0 && expected != std::string_view::npos) {
            EXPECT_EQ(code, static_cast<int64_t>(expected)) << c;
            ++bases;
        } else {
            EXPECT_EQ(code, -1) << c;
        }
    }
    // Four letters in two cases; every other byte value must map to -1.
    EXPECT_EQ(bases, 8);
}

TEST(kMersTest, DamagedCharactersAreNotBases) {
    // Each shares its low five bits with a base letter.
    for (char bad : {'!', '#', '\'', '4', static_cast<char>(0xC1), static_cast<char>(0xE1),
                     static_cast<char>(0x87), 'N', 'n', '.', 'U', '-', '\0'}) {
        EXPECT_EQ(kMers::baseCodes[static_cast<unsigned char>(bad)], -1)
            << static_cast<int>(static_cast<unsigned char>(bad));
        std::string read = "ACGTACGT";
        read[3] = bad;
        uint64_t packed = 1;
        EXPECT_FALSE(kMers::CondenseMer(read, 8, packed));
        EXPECT_EQ(packed, 0u);
        // The preceding k-mer is valid here, so the new character alone must cause the refusal and
        // the zero.
        EXPECT_FALSE(kMers::CondenseMerIncremental(4, 0x1B00000000000000ULL, bad, packed));
        EXPECT_EQ(packed, 0u);
        // Both start empty, so the call has to make room for the 8 - 3 + 1 = 6 results read below.
        std::vector<uint64_t> merSet;
        std::vector<uint8_t> merValid;
        ASSERT_EQ(kMers::GenerateMersFromRead(read, 3, merSet, merValid), 6);
        const uint8_t expectedValid[] = {1, 0, 0, 0, 1, 1}; // the 3-mers at 1..3 cover index 3
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(merValid[i], expectedValid[i]) << i;
        // Index 3 of 8 characters mirrors to 7 - 3 = 4, where the damaged character appears as N.
        EXPECT_EQ(kMers::ReverseComplement(read)[4], 'N');
    }
}

TEST(kMersTest, IncrementalFormsAgree) {
    const uint64_t aacg = 0x0600000000000000ULL;
    const uint64_t acgt = 0x1B00000000000000ULL;
    uint64_t next = 0;
    // Dropping the first A and shifting by one base turns the top byte 0x06 into 0x18; adding T,
    // which is 3, gives 0x1B.
    EXPECT_TRUE(kMers::CondenseMerIncremental(4, aacg, 'T', next));
    EXPECT_EQ(next, acgt);
    next = 0;
    // The number is where the new k-mer starts, not where the new base is: start 1 with k = 4
    // brings in the character at index 4.
    EXPECT_TRUE(kMers::CondenseMerIncremental(4, aacg, std::string_view("AACGT"), 1, next));
    EXPECT_EQ(next, acgt);
    next = 0;
    EXPECT_TRUE(kMers::CondenseMerIncremental(4, aacg, std::string_view("AACGt"), 1, next));
    EXPECT_EQ(next, acgt);
    EXPECT_FALSE(kMers::CondenseMerIncremental(4, aacg, std::string_view("AACGN"), 1, next));
    // next still held the word for ACGT, so zero here shows that the failed call cleared it.
    EXPECT_EQ(next, 0u);
    // k = 32: no alignment shift, the first base falls off the top.
    uint64_t allC = kMers::CondenseMer(std::string(32, 'C'));
    EXPECT_TRUE(kMers::CondenseMerIncremental(32, allC, 'G', next));
    EXPECT_EQ(next, kMers::CondenseMer(std::string(31, 'C') + "G"));
}

TEST(kMersTest, CondenseMerForms) {
    const struct {
        std::string text;
        int32_t start, merSize;
        bool expected;
    } cases[] = {{"ACGTNACGTA", 0, 4, true}, {"ACGTNACGTA", 1, 4, false},
                 {"ACGTNACGTA", 5, 5, true}, {"acgtnacgta", 6, 4, true},
                 {"AAAAAAAA", 2, 5, true},   {"GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGT", 1, 32, true}};
    for (const auto& c : cases) {
        uint64_t expected;
        // The oracle is itself held to the hand-written answer before its word is used to judge
        // CondenseMer.
        ASSERT_EQ(ReferencePack(std::string_view(c.text).substr(c.start, c.merSize), expected), c.expected);
        uint64_t packed = 1;
        EXPECT_EQ(kMers::CondenseMer(c.text, c.start, c.merSize, packed), c.expected) << c.text << c.start;
        EXPECT_EQ(packed, expected);
    }
    uint64_t packed = 1;
    // Text shorter or longer than k is refused, neither padded nor cut to fit.
    EXPECT_FALSE(kMers::CondenseMer("ACG", 4, packed));
    EXPECT_EQ(packed, 0u);
    EXPECT_FALSE(kMers::CondenseMer("ACGTA", 4, packed));
    EXPECT_EQ(packed, 0u);
    // The forms that return the word report failure as zero. Five T's have no zero packing, so
    // this can only be the length refusal.
    EXPECT_EQ(kMers::CondenseMer("TTTTT", 4), 0u);
    EXPECT_EQ(kMers::CondenseMer("ANA"), 0u);
}

TEST(kMersTest, ExpandOfCondenseIsUpperCase) {
    TestSupport::ReadSimulator sim(11);
    for (int32_t k = 1; k <= 32; ++k) {
        std::string s = sim.RandomBases(static_cast<size_t>(k));
        std::string mixed = s;
        for (size_t i = 0; i < mixed.size(); i += 2)
            mixed[i] = static_cast<char>(std::tolower(mixed[i]));
        EXPECT_EQ(kMers::ExpandMer(kMers::CondenseMer(mixed), k), s);
        // Exactly the widest k, with no room for a terminator; the string below takes its length
        // from k.
        char out[32];
        kMers::ExpandMer(kMers::CondenseMer(s), k, out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(k)), s);
    }
}

TEST(kMersTest, TextReverseComplement) {
    // Lower case comes out as upper case and any character that is not a base becomes N, still in
    // its mirrored place: the four bad characters at the end of the last text lead its result.
    const struct {
        std::string text, expected;
    } cases[] = {{"acgn", "NCGT"}, {"", ""}, {"A", "T"}, {"GATTACA", "TGTAATC"}, {"AC!#'4", "NNNNGT"}};
    for (const auto& c : cases) {
        EXPECT_EQ(kMers::ReverseComplement(std::string_view(c.text)), c.expected);
    }
}

TEST(kMersTest, TilingWorkedExample) {
    // The N at index 4 spoils the 4-mers starting at 1 to 4, leaving those at 0, 5 and 6. The last
    // is CGTA, 01 10 11 00, or 0x6C.
    const uint64_t expectedSet[] = {0x1B00000000000000ULL, 0, 0, 0, 0, 0x1B00000000000000ULL,
                                    0x6C00000000000000ULL};
    const uint8_t expectedValid[] = {1, 0, 0, 0, 0, 1, 1};
    {
        // Too short for the 7 results and filled with junk, so the call must both grow the vectors
        // and overwrite the old entries, invalid positions included.
        std::vector<uint64_t> merSet(3, 99);
        std::vector<uint8_t> merValid(3, 1);
        int32_t count = kMers::GenerateMersFromRead("ACGTNACGTA", 4, merSet, merValid);
        ASSERT_EQ(count, 7);
        // Growth leaves 100 spare entries past the 7 results, so callers must go by the returned
        // count and not by size().
        ASSERT_EQ(merSet.size(), 107u);
        ASSERT_EQ(merValid.size(), 107u);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(merSet[i], expectedSet[i]) << i;
            EXPECT_EQ(merValid[i], expectedValid[i]) << i;
        }
    }
}

TEST(kMersTest, TilingEdgeCases) {
    const struct {
        // A read shorter than k gives count 0, while a read of N's still counts its 6 positions
        // and marks each invalid.
        std::string read;
        int32_t k, expectedCount;
    } cases[] = {{"ACG", 4, 0},      {"", 1, 0},       {"ACGT", 4, 1},
                 {"NNNNNNNN", 3, 6}, {"AAAAAA", 6, 1}, {"aaaaaa", 2, 5}};
    for (const auto& c : cases) {
        // Already long enough, so the size must stay 200; 77 and 5 mark the entries that must not
        // be written.
        std::vector<uint64_t> merSet(200, 77);
        std::vector<uint8_t> merValid(200, 5);
        ASSERT_EQ(kMers::GenerateMersFromRead(c.read, c.k, merSet, merValid), c.expectedCount) << c.read;
        ASSERT_EQ(merSet.size(), 200u);
        for (int i = 0; i < c.expectedCount; ++i) {
            uint64_t expected;
            bool valid = ReferencePack(c.read.substr(i, c.k), expected);
            EXPECT_EQ(merValid[i], valid ? 1 : 0);
            EXPECT_EQ(merSet[i], expected);
        }
        for (int i = c.expectedCount; i < 200; ++i) {
            EXPECT_EQ(merSet[i], 77u); // beyond count nothing is touched
            EXPECT_EQ(merValid[i], 5);
        }
    }
}

TEST(kMersTest, TilingMatchesReferenceOnDamagedReads) {
    TestSupport::ReadSimulator sim(3);
    std::uniform_int_distribution<int> byte(0, 255);
    // Kept across trials, so results of earlier reads lie in the vectors and must be overwritten.
    std::vector<uint64_t> merSet;
    std::vector<uint8_t> merValid;
    for (int trial = 0; trial < 300; ++trial) {
        const int32_t k = 1 + trial % 32;
        // Lengths run from 20 to 199. In trials 180 to 191 the read is one base shorter than k,
        // for example 20 bases with k = 21, which covers the empty result.
        std::string read = sim.RandomBases(static_cast<size_t>(20 + trial % 180));
        for (auto& c : read) {
            // Of 256 values, 6 replace the base with a random byte, 14 lower its case and 4 make
            // it N, so most bases stay intact and valid k-mers remain common.
            int r = byte(sim.Rng());
            if (r < 6)
                c = static_cast<char>(byte(sim.Rng())); // sometimes any byte
            else if (r < 20)
                c = static_cast<char>(std::tolower(c));
            else if (r < 24)
                c = 'N';
        }
        {
            int32_t count = kMers::GenerateMersFromRead(read, k, merSet, merValid);
            ASSERT_EQ(count, std::max(0, static_cast<int32_t>(read.size()) - k + 1));
            // Stops at count because the vectors may be longer and hold entries that are not part
            // of this read.
            for (int32_t i = 0; i < count; ++i) {
                uint64_t expected;
                bool valid = ReferencePack(std::string_view(read).substr(i, k), expected);
                ASSERT_EQ(merValid[i], valid ? 1 : 0) << "trial " << trial << " i " << i;
                ASSERT_EQ(merSet[i], expected) << "trial " << trial << " i " << i;
            }
        }
    }
}

TEST(kMersTest, LowerCaseTilesLikeUpperCase) {
    std::string upper = TestSupport::ReadSimulator(5).RandomBases(150);
    std::string lower = upper;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(c));
    std::vector<uint64_t> a, b;
    std::vector<uint8_t> va, vb;
    // 150 - 25 + 1 = 126 k-mers.
    ASSERT_EQ(kMers::GenerateMersFromRead(upper, 25, a, va), 126);
    ASSERT_EQ(kMers::GenerateMersFromRead(lower, 25, b, vb), 126);
    // Compares the whole vectors, spare entries included; both pairs start empty and grow for the
    // same count.
    EXPECT_EQ(a, b);
    EXPECT_EQ(va, vb);
}

} // namespace
