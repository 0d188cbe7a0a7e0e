/*
 * Exercises the growth, editing, comparison and hashing of Sequence, a character buffer in which
 * Length counts the characters in use and Capacity equals the size of Bases. Most tests walk a
 * table of cases: build a sequence, apply one operation, then compare contents and capacity. The
 * growth amounts are pinned exactly and differ by operation: steps of 50 for Append, 20 for
 * Insert, the exact length for CopyFrom and the source's capacity for CopyTo. Characters beyond
 * Length may be stale, and several tests check that they are neither moved nor counted.
 */
#include "seqio/Sequence.h"

#include <gtest/gtest.h>

#include <string>

#include "kmer/kMers.h"

using CommonCode::Sequence;

namespace {

// Sets the capacity independently of the text. Text longer than the capacity makes the buffer grow
// on the way: 14 characters into a capacity of 5 end at 55.
Sequence Filled(int32_t capacity, std::string_view text) {
    Sequence s(capacity);
    for (char c : text)
        s.Append(c);
    return s;
}

TEST(SequenceTest, ConstructorsSetLengthAndCapacity) {
    Sequence empty(300);
    EXPECT_EQ(empty.Length, 0);
    EXPECT_EQ(empty.Capacity, 300);
    EXPECT_EQ(empty.Bases.size(), 300u);

    Sequence text("GATTACA");
    EXPECT_EQ(text.Length, 7);
    EXPECT_EQ(text.Capacity, 7);
    EXPECT_EQ(text.ToString(), "GATTACA");
}

TEST(SequenceTest, AppendGrowsByFiftyWhenFull) {
    const struct {
        // Growth happens on the append that finds the buffer full, not on the one that fills it:
        // from 0, the first append gives 50, the fiftieth still fits, and the fifty-first gives
        // 100.
        int32_t initialCapacity, appends, expectedCapacity;
    } cases[] = {{0, 1, 50},   {0, 50, 50},  {0, 51, 100},   {0, 101, 150},
                 {10, 10, 10}, {10, 11, 60}, {300, 301, 350}};
    for (const auto& c : cases) {
        Sequence s(c.initialCapacity);
        std::string expected;
        for (int32_t i = 0; i < c.appends; ++i) {
            char b = "ACGT"[i % 4];
            s.Append(b);
            expected += b;
        }
        EXPECT_EQ(s.Capacity, c.expectedCapacity) << c.initialCapacity << " + " << c.appends;
        EXPECT_EQ(s.Bases.size(), static_cast<size_t>(s.Capacity));
        EXPECT_TRUE(s.Matches(expected));
    }
}

TEST(SequenceTest, AppendTextGrowsAsAppendingEachCharacter) {
    const struct {
        int32_t capacity;
        std::string prefix, text;
    } cases[] = {{0, "", "A"},
                 {0, "", std::string(50, 'C')},
                 {0, "", std::string(51, 'G')},
                 {5, "ACG", "TTTTTTTTTTT"},
                 {100, "AC", std::string(250, 'T')},
                 {10, "A", ""}};
    for (const auto& c : cases) {
        // The expected capacity is taken from single appends rather than written out. For 252
        // characters into 100 it steps through 150, 200 and 250 to 300, and the bulk append has to
        // land there too, not at 252.
        Sequence oneByOne = Filled(c.capacity, c.prefix + c.text);
        Sequence whole = Filled(c.capacity, c.prefix);
        whole.Append(c.text);
        EXPECT_EQ(whole.Capacity, oneByOne.Capacity) << c.text.size();
        EXPECT_TRUE(whole.Matches(c.prefix + c.text));
    }
}

TEST(SequenceTest, InsertGrowsByTwentyWhenFullAndShiftsUp) {
    const struct {
        int32_t capacity;
        std::string text;
        int32_t m;
        char c;
        std::string expected;
        int32_t expectedCapacity;
    } cases[] = {
        {5, "ACGTA", 0, 'N', "NACGTA", 25}, {5, "ACGTA", 2, 'N', "ACNGTA", 25},
        {5, "ACGTA", 5, 'N', "ACGTAN", 25}, {10, "ACGTA", 3, 'x', "ACGxTA", 10},
        {0, "", 0, 'G', "G", 20},
    };
    for (const auto& c : cases) {
        Sequence s = Filled(c.capacity, c.text);
        // Guards the setup: had the text overrun the capacity, Filled would already have grown the
        // buffer and the later check would not measure Insert alone.
        ASSERT_EQ(s.Capacity, c.capacity);
        s.Insert(c.m, c.c);
        EXPECT_EQ(s.ToString(), c.expected);
        EXPECT_EQ(s.Capacity, c.expectedCapacity);
        EXPECT_EQ(s.Bases.size(), static_cast<size_t>(s.Capacity));
    }
}

TEST(SequenceTest, RemoveShiftsDown) {
    const struct {
        std::string text;
        int32_t m, n;
        std::string expected;
    } cases[] = {{"ACGTA", 4, 1, "ACGT"},
                 {"ACGTA", 0, 1, "CGTA"},
                 {"ACGTA", 1, 3, "AA"},
                 {"ACGTA", 0, 5, ""},
                 {"ACGTA", 2, 0, "ACGTA"}};
    for (const auto& c : cases) {
        Sequence s(c.text);
        // Single removals go through the one-argument overload, so the table covers both; a count
        // of 0 must change nothing.
        if (c.n == 1)
            s.Remove(c.m);
        else
            s.Remove(c.m, c.n);
        EXPECT_EQ(s.ToString(), c.expected);
        EXPECT_EQ(s.Capacity, 5);
    }
}

TEST(SequenceTest, RemoveOfLastPositionOnlyShortens) {
    Sequence s("ACGTG");
    s.Remove(4);
    EXPECT_EQ(s.Length, 4);
    EXPECT_EQ(s.Bases[4], 'G'); // stale, never cleared
    EXPECT_EQ(s.ToString(), "ACGT");
}

TEST(SequenceTest, CopyFromGrowsToExactLengthOrKeepsCapacity) {
    const struct {
        int32_t capacity;
        std::string text;
        int32_t expectedCapacity;
    } cases[] = {
        {10, "ACGT", 10}, {4, "ACGT", 4}, {3, "ACGT", 4}, {0, std::string(333, 'T'), 333}, {8, "", 8}};
    for (const auto& c : cases) {
        // Starts completely full of N, so a Length or character left over from the old contents
        // would fail the match.
        Sequence s = Filled(c.capacity, std::string(static_cast<size_t>(c.capacity), 'N'));
        s.CopyFrom(c.text);
        EXPECT_EQ(s.Capacity, c.expectedCapacity);
        EXPECT_EQ(s.Bases.size(), static_cast<size_t>(s.Capacity));
        EXPECT_TRUE(s.Matches(c.text));
    }
}

TEST(SequenceTest, CopyFromNullEmptiesAndKeepsCapacity) {
    Sequence s("ACGTACGT");
    // A null source with length 0 is valid input and only resets Length; the buffer is kept.
    s.CopyFrom(nullptr, 0);
    EXPECT_EQ(s.Length, 0);
    EXPECT_EQ(s.Capacity, 8);
    Sequence t("ACG");
    t.CopyFromNull();
    EXPECT_EQ(t.Length, 0);
    EXPECT_EQ(t.Capacity, 3);
}

TEST(SequenceTest, CopyToGrowsTargetToSourceCapacity) {
    const struct {
        int32_t sourceCapacity;
        std::string text;
        int32_t targetCapacity, expectedCapacity;
    } cases[] = {{100, "ACGT", 3, 100}, {100, "ACGT", 50, 100}, {10, "ACGT", 200, 200}, {10, "", 0, 10}};
    for (const auto& c : cases) {
        Sequence source = Filled(c.sourceCapacity, c.text);
        Sequence target = Filled(c.targetCapacity, std::string(static_cast<size_t>(c.targetCapacity), 'N'));
        source.CopyTo(target);
        EXPECT_EQ(target.Capacity, c.expectedCapacity);
        EXPECT_EQ(target.Bases.size(), static_cast<size_t>(target.Capacity));
        EXPECT_TRUE(target.Matches(c.text));
        EXPECT_TRUE(source.Matches(c.text));
    }
}

TEST(SequenceTest, ResizeKeepsContentsAndLength) {
    Sequence s = Filled(5, "ACGTA");
    s.Resize(5);
    EXPECT_EQ(s.ToString(), "ACGTA");
    s.Resize(77);
    EXPECT_EQ(s.Capacity, 77);
    EXPECT_EQ(s.Bases.size(), 77u);
    EXPECT_EQ(s.Length, 5);
    EXPECT_EQ(s.ToString(), "ACGTA");
}

TEST(SequenceTest, MatchesNeedsEqualLength) {
    // Capacity 20 leaves unused slots after the text, so the longer ACGTAC must be rejected by
    // Length, not by running out of buffer.
    Sequence s = Filled(20, "ACGTA");
    const struct {
        std::string text;
        bool expected;
    } cases[] = {{"ACGTA", true}, {"ACGT", false}, {"ACGTAC", false}, {"ACGTT", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(s.Matches(c.text), c.expected) << c.text;
    EXPECT_TRUE(Sequence(4).Matches(""));
}

TEST(SequenceTest, ReverseInPlace) {
    const struct {
        std::string text, expected;
    } cases[] = {{"", ""},       {"A", "A"},         {"AC", "CA"},
                 {"ACG", "GCA"}, {"ACGTN", "NTGCA"}, {"GATTACAT", "TACATTAG"}};
    for (const auto& c : cases) {
        // Capacity 30 exceeds every text here, so the index just past the text is a valid slot for
        // the marker.
        Sequence s = Filled(30, c.text);
        s.Bases[c.text.size()] = '#'; // a stale character must stay put
        s.Reverse();
        EXPECT_EQ(s.ToString(), c.expected);
        EXPECT_EQ(s.Bases[c.text.size()], '#');
    }
}

TEST(SequenceTest, ToStringOfRange) {
    Sequence s("GATTACA");
    EXPECT_EQ(s.ToString(2, 3), "TTA");
    EXPECT_EQ(s.ToString(0, 0), "");
    // Cuts the tail, so nothing is shifted down and C and A remain in slots 5 and 6.
    s.Remove(5, 2);
    EXPECT_EQ(s.ToString(), "GATTA");
    EXPECT_EQ(s.ToString(0, 7), "GATTACA"); // the range reads the backing array, stale part included
}

TEST(SequenceTest, ReplaceWritesExpandedMer) {
    const struct {
        std::string text;
        int32_t start;
        std::string mer, expected;
    } cases[] = {
        {"NNNNNNNN", 2, "ACGT", "NNACGTNN"},
        {"NNNN", 0, "GATT", "GATT"},
        {"xxxxx", 4, "T", "xxxxT"},
        {std::string(40, 'N'), 3, std::string(31, 'G') + "C", "NNN" + std::string(31, 'G') + "CNNNNN"}};
    for (const auto& c : cases) {
        Sequence s(c.text);
        // The length is passed along with the condensed value to say how many bases to write.
        s.Replace(c.start, CommonCode::kMers::CondenseMer(c.mer), static_cast<int32_t>(c.mer.size()));
        EXPECT_EQ(s.ToString(), c.expected);
        EXPECT_EQ(s.Length, static_cast<int32_t>(c.text.size()));
    }
}

// Independent FNV-1a with the final mix, in 64-bit arithmetic reduced to 32 bits at every step; the right
// shifts are floor divisions of the signed value.
int32_t ReferenceHash(std::string_view s) {
    int64_t h = 2166136261LL;
    // Reading bytes as unsigned keeps values such as 0xC1 from being sign-extended before the xor.
    for (unsigned char c : s)
        h = ((h ^ c) * 16777619LL) & 0xFFFFFFFFLL;
    auto asSigned = [](int64_t v) { return v >= 0x80000000LL ? v - 0x100000000LL : v; };
    auto sar = [&](int64_t v, int n) {
        int64_t sv = asSigned(v);
        // Adding 2^n - 1 before dividing turns truncation toward zero into rounding down: for -1
        // and n = 7, -((1 + 127) / 128) is -1, as an arithmetic shift gives, where plain division
        // would give 0.
        int64_t q = sv >= 0 ? sv / (1LL << n) : -((-sv + (1LL << n) - 1) / (1LL << n));
        return q & 0xFFFFFFFFLL;
    };
    // h is below 2^32 here, so the shift by 13 stays below 2^45 and cannot overflow before the
    // mask.
    h = (h + (h << 13)) & 0xFFFFFFFFLL;
    h = h ^ sar(h, 7);
    h = (h + (h << 3)) & 0xFFFFFFFFLL;
    h = h ^ sar(h, 17);
    h = (h + (h << 5)) & 0xFFFFFFFFLL;
    return static_cast<int32_t>(asSigned(h));
}

TEST(SequenceTest, ComputeHashIsFnvWithMixOverLength) {
    int negatives = 0;
    // Includes the empty text, which hashes the bare starting value, and bytes above 127, which
    // expose signed character handling.
    for (std::string text : {"", "a", "foobar", "ACGTACGTTTGA", "\xC1\xFF\x80!", "NNNNNNNNNNNNNNNNNNNNNNN",
                             "TTTT", "GATTACA", "ACGTNACGTA", "@read1/1"}) {
        Sequence s = Filled(64, text);
        EXPECT_EQ(s.ComputeHash(), ReferenceHash(text)) << text;
        negatives += s.ComputeHash() < 0;
    }
    EXPECT_GT(negatives, 0); // the arithmetic shifts were exercised on negative values
    // Stale characters beyond Length do not count.
    Sequence a = Filled(20, "ACGTACGT");
    Sequence b = Filled(20, "ACGTACGTGGGG");
    // Length drops to 8, but the cut G characters stay in the buffer behind it.
    b.Remove(8, 4);
    EXPECT_EQ(a.ComputeHash(), b.ComputeHash());
    EXPECT_NE(a.ComputeHash(), Sequence("ACGTACGA").ComputeHash());
}

} // namespace
