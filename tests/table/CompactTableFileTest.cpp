/*
 * Writes tables of generated k-mers with CompactTableWriter and compares what CompactTableReader
 * gives back with the same entries held in memory. RandomTable makes the entries, WriteCompact
 * stores them, and CheckRoundTrip reads one file back in sequence, as totals, by lookup and by
 * selection. Further tests bound the file's size, offer disordered entries, damage single bytes,
 * write from several threads and count the blocks decoded ahead. A writer takes its entries
 * ascending, or in placed pieces between BeginBlocks and EndBlocks, and in both ways needs Finish
 * before the file is closed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <algorithm>
#include <type_traits>

#include "TableTestSupport.h"
#include "kmer/MerWord.h"
#include "table/CompactTableReader.h"
#include "table/CompactTableWriter.h"

using namespace Varnok;
using CommonCode::LongMer;

namespace {

// A table of the given k: noEntries distinct random k-mers (as many as the k allows), ascending, with
// counts of the given spread: small ones, a mix reaching the largest count, or reverse counts all zero.
// equalTotals: every total the same (the least, flagged or not); solid: most entries errors counted once and
// the rest near a coverage of 60, a few at the largest count, as a table of reads holds.
enum class Counts { small, wide, forwardOnly, equalTotals, solid };

// The set makes the k-mers distinct and hands them out ascending, which is the order the writer
// demands. Counts are drawn afterwards, one entry at a time, from the same generator, so a changed
// draw in one branch shifts all later entries.
template <class Entry> std::vector<Entry> RandomTable(int k, size_t noEntries, Counts counts, uint64_t seed) {
    std::mt19937_64 random(seed);
    const unsigned bits = 2 * k;
    std::set<LongMer> mers;
    // The number of k-mers of this length, 4 to the power k. Shifting a 128-bit word by 128 would
    // be undefined, hence the separate branch for wide k.
    const LongMer space = bits >= 128 ? ~LongMer(0) : (LongMer(1) << bits);
    // Without this cap the loop below would not end for a short k: k 1 asked for 10 entries has
    // only 4 k-mers to give.
    noEntries = static_cast<size_t>(std::min<LongMer>(noEntries, space));
    // Clustered k-mers (as a genome's) and scattered ones, so that both small and huge gaps occur.
    while (mers.size() < noEntries) {
        LongMer mer = (LongMer(random()) << 64) | random();
        if (bits < 128) mer &= space - 1;
        mers.insert(mer);
        // Adds up to three direct successors of the k-mer, stopping at the wanted number of
        // entries and at the end of the k-mer space.
        for (int near = 0; near < 3 && mers.size() < noEntries; ++near)
            if (mer + near + 1 < space) mers.insert(mer + near + 1);
    }
    std::vector<Entry> table;
    for (const LongMer mer : mers) {
        // Both start at zero because some branches set one strand only: forwardOnly leaves reverse
        // at 0, and an error in solid touches a single strand.
        uint32_t forward = 0, reverse = 0;
        switch (counts) {
        case Counts::small: forward = random() % 4, reverse = random() % 3; break;
        case Counts::wide:
            forward = random() % 5 == 0 ? CommonCode::maxCount : uint32_t(random() % 100000);
            reverse = random() % 7 == 0 ? uint32_t(random()) >> 1 : uint32_t(random() % 40);
            break;
        case Counts::forwardOnly: forward = 1 + random() % 60; break;
        // The total is 7 for each entry however it is split, for example 3 forward and 4 reverse.
        case Counts::equalTotals: forward = random() % 8, reverse = 7 - forward; break;
        case Counts::solid:
            // Three entries in four become errors with a total of 1, on a strand picked at random.
            if (random() % 4 != 0) {
                (random() % 2 ? forward : reverse) = 1;
            } else if (random() % 50 == 0) {
                forward = CommonCode::maxCount, reverse = random() % 3 == 0 ? CommonCode::maxCount : 16;
            } else {
                const uint32_t total = 40 + random() % 40;
                // With a total of 40, forward falls between 16 and 24 and reverse takes the rest.
                // The 4 is subtracted last, after at least 20 has been gathered, so the unsigned
                // arithmetic cannot wrap, and forward stays below the total.
                forward = total / 2 + random() % 9 - 4, reverse = total - forward;
            }
            break;
        }
        // Entries hold their k-mer left-aligned: k 25 uses 50 bits and is shifted up by 14 in a
        // 64-bit word, k 41 uses 82 bits and is shifted up by 46 in a 128-bit one.
        table.push_back(Entry::Of(static_cast<typename Entry::Word>(mer << ((std::is_same_v<Entry, CountTableEntry> ? 64 : 128) - bits)),
                                  forward, reverse));
    }
    return table;
}

// Splits the table into calls of piece entries, the last one shorter. The piece must not be 0, or
// the loop would not advance. An empty table makes no WriteEntries call and rests on the
// constructor and Finish alone.
template <class Entry> void WriteCompact(const std::string& fn, int k, const std::vector<Entry>& table, size_t piece) {
    CommonCode::BinaryWriter file(fn, CommonCode::BinaryWriter::Mode::CreateExclusive);
    CompactTableWriter writer(file, k);
    for (size_t e = 0; e < table.size(); e += piece)
        writer.WriteEntries(table.data() + e, std::min(piece, table.size() - e));
    writer.Finish();
    file.Close();
}

// The number of entries is a request, which RandomTable lowers when k has too few k-mers.
struct RoundTripCase {
    int k;
    size_t noEntries;
    Counts counts;
    size_t piece; // the entries a Write hands over
};

// The ASSERT macros return from this function only, so a failed case ends here and the calling
// test goes on with the next one. One reader serves the sequential read, the lookups and then the
// selection, which shows that these can follow each other on the same object.
template <class Entry> void CheckRoundTrip(const RoundTripCase& c) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("t.cbtz");
    // The seed comes from the case itself, so cases differ in their k-mers yet repeat from run to
    // run: k 25 with 5000 entries gives seed 30000.
    const std::vector<Entry> table = RandomTable<Entry>(c.k, c.noEntries, c.counts, c.k * 1000 + c.noEntries);
    WriteCompact(fn, c.k, table, c.piece);
    CompactTableReader reader(fn, {.checkOrder = true});
    ASSERT_EQ(reader.MerSize(), c.k);
    ASSERT_EQ(reader.NoEntries(), table.size());
    std::vector<Entry> back(table.size() + 10);
    size_t got = 0;
    for (size_t n; (n = reader.Read(back.data() + got, 1000)) > 0;) got += n;
    back.resize(got);
    ASSERT_EQ(back, table);
    {
        // The totals alone, read in pieces of every size, as the entries' sums.
        CompactTableReader totalsReader(fn);
        std::vector<uint64_t> totals(table.size() + 10);
        size_t read = 0;
        // The pieces grow as 1, 4, 13, 40, 121 and so on, so that reads stop at many different
        // places within a block.
        for (size_t n, piece = 1; (n = totalsReader.ReadTotals(totals.data() + read, piece)) > 0; piece = piece * 3 + 1)
            read += n;
        ASSERT_EQ(read, table.size());
        // One count is widened before the addition, so the expected sum is formed in 64 bits.
        for (size_t e = 0; e < table.size(); ++e)
            ASSERT_EQ(totals[e], uint64_t(table[e].forward) + table[e].reverse) << e;
    }
    std::mt19937_64 random(7);
    // The test for an empty table also keeps the remainder below from dividing by zero.
    for (int probe = 0; probe < 300 && !table.empty(); ++probe) {
        const size_t e = random() % table.size();
        Entry found{};
        ASSERT_TRUE(reader.Find(table[e].Mer(), found));
        EXPECT_EQ(found, table[e]);
        // The lower bound of a k-mer that is present is its own index.
        EXPECT_EQ(reader.LowerBound(table[e].Mer()), e);
        if constexpr (std::is_same_v<Entry, CountTableEntry>)
            EXPECT_EQ(reader.MerAt(e), table[e].mer);
        else
            EXPECT_EQ(reader.LongMerAt(e), table[e].Mer());
        // The k-mer just above, when absent, is not found and bounds at the next entry.
        const auto above = table[e].Mer() + (typename Entry::Word(1) << ((std::is_same_v<Entry, CountTableEntry> ? 64 : 128) - 2 * c.k));
        // The step added is one unit in the last base of the left-aligned k-mer. Above the largest
        // k-mer the sum wraps to a small value, which the first condition rules out; the second
        // leaves out a successor that is itself the next entry. At the last entry the expected
        // bound is the table's size.
        if (above > table[e].Mer() && (e + 1 == table.size() || table[e + 1].Mer() != above)) {
            EXPECT_FALSE(reader.Find(above, found));
            EXPECT_EQ(reader.LowerBound(above), e + 1);
        }
    }
    // Lookups in ascending order, each of a present k-mer and of its successor, so that most blocks are
    // looked up several times in a row (decoded whole after the first), agree with the table.
    for (size_t e = 0; e < table.size(); e += 1 + random() % 5) {
        Entry found{};
        ASSERT_TRUE(reader.Find(table[e].Mer(), found));
        ASSERT_EQ(found, table[e]);
        const auto below = table[e].Mer() - (typename Entry::Word(1) << ((std::is_same_v<Entry, CountTableEntry> ? 64 : 128) - 2 * c.k));
        // A k-mer of 0 has no predecessor, and the subtraction would wrap to the top of the word.
        // A predecessor equal to the entry before is present, so only real gaps are probed.
        if (table[e].Mer() != 0 && (e == 0 || table[e - 1].Mer() != below)) {
            ASSERT_FALSE(reader.Find(below, found));
        }
    }
    // A selection reads exactly its entries.
    const uint64_t first = table.size() / 3, end = table.size() - table.size() / 5;
    // The end is exclusive: 20000 entries give the selection 6666 to 16000. The reader has already
    // been read to its end, so selecting must also set it back. For an empty table both bounds are
    // 0 and the selection is empty.
    reader.SelectEntries(first, end);
    std::vector<Entry> slice(table.size() + 1);
    size_t sliced = 0;
    for (size_t n; (n = reader.Read(slice.data() + sliced, 333)) > 0;) sliced += n;
    slice.resize(sliced);
    EXPECT_EQ(slice, std::vector<Entry>(table.begin() + first, table.begin() + end));
}

} // namespace

TEST(CompactTableFile, RoundTripsEveryWidthAndCountSpread) {
    // The cases include a k whose whole k-mer space is used up, an empty table, a single entry,
    // and pieces from one entry to several blocks, with 513 just over a block of 512.
    const RoundTripCase cases[] = {
        {1, 10, Counts::small, 3},          {5, 2000, Counts::wide, 4096},   {12, 1, Counts::small, 1},
        {25, 0, Counts::small, 100},        {25, 30000, Counts::small, 4096}, {25, 5000, Counts::wide, 7},
        {31, 5000, Counts::forwardOnly, 256}, {32, 3000, Counts::small, 100}, {41, 20000, Counts::small, 4096},
        {41, 3000, Counts::wide, 1},        {63, 5000, Counts::wide, 513},   {63, 257, Counts::forwardOnly, 256},
        {25, 20000, Counts::solid, 4096}, {31, 3000, Counts::solid, 1000}, {41, 9000, Counts::solid, 4096},
        {63, 3000, Counts::solid, 77},    {21, 2000, Counts::equalTotals, 4096}, {45, 600, Counts::equalTotals, 256},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE("k " + std::to_string(c.k) + ", " + std::to_string(c.noEntries) + " entries");
        // The entry type is a template argument while k is known only at run time, so both
        // instances are compiled and the choice is made here.
        if (HoldsLongEntries(c.k))
            CheckRoundTrip<LongCountTableEntry>(c);
        else
            CheckRoundTrip<CountTableEntry>(c);
    }
}

// The bound covers the whole file, index and trailer included: 100000 entries must take less than
// 600000 bytes.
TEST(CompactTableFile, IsSmallOnClusteredSmallCounts) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("t.cbtz");
    const auto table = RandomTable<CountTableEntry>(25, 100000, Counts::small, 3);
    WriteCompact(fn, 25, table, 4096);
    EXPECT_LT(std::filesystem::file_size(fn), table.size() * 6); // against 16 bytes in the cbt
}

TEST(CompactTableFile, WriterRefusesDisorderAndTheOtherWidth) {
    TableTest::TempDir dir;
    CommonCode::BinaryWriter file(dir.File("t.cbtz"), CommonCode::BinaryWriter::Mode::CreateExclusive);
    CompactTableWriter writer(file, 21);
    // A 21-mer fills the upper 42 bits of the word, hence the shift by 22. The second k-mer is one
    // step below the first, so the fall lies within a single call.
    const CountTableEntry entries[] = {{100ull << 22, 1, 0}, {99ull << 22, 1, 0}};
    EXPECT_THROW(writer.Write(entries, 2), CommonCode::VarnokError);
    // A writer opened for k 21 takes the short entries; a long one is refused whatever it holds.
    const LongCountTableEntry longEntry{1, 0, 1, 1};
    EXPECT_THROW(writer.WriteLong(&longEntry, 1), CommonCode::VarnokError);
}

// Damage of each kind is refused with one message naming the file and, where one is at fault, the block.
TEST(CompactTableFile, RefusesDamage) {
    TableTest::TempDir dir;
    const std::string good = dir.File("good.cbtz");
    const auto table = RandomTable<CountTableEntry>(25, 3000, Counts::small, 11);
    WriteCompact(good, 25, table, 4096);
    // The undamaged bytes are kept, and each case changes its own copy of them.
    const std::vector<uint8_t> bytes = TableTest::ReadBytes(good);
    // Rounds up: 3000 entries at 512 a block make 6 blocks, so block 5 in the cases below is the
    // last and is only partly filled.
    const size_t noBlocks = (table.size() + compactBlockEntries - 1) / compactBlockEntries;
    // The file ends in a 32-byte trailer, with the index just before it at 16 bytes a block. For 6
    // blocks the index starts 128 bytes before the end.
    const size_t indexOffset = bytes.size() - 32 - noBlocks * 16;
    // Makes a changed index pass both checksums. The index's own sum must be stored first, because
    // it lies in the 20 trailer bytes which, together with the 16 header bytes, the second sum
    // covers.
    auto fixIndexChecksum = [&](std::vector<uint8_t>& b) {
        const uint32_t crc = CompactChecksum(b.data() + indexOffset, noBlocks * 16);
        std::memcpy(b.data() + b.size() - 16, &crc, 4);
        std::vector<uint8_t> covered(b.begin(), b.begin() + 16);
        covered.insert(covered.end(), b.end() - 32, b.end() - 12);
        const uint32_t trailerCrc = CompactChecksum(covered.data(), covered.size());
        std::memcpy(b.data() + b.size() - 12, &trailerCrc, 4);
    };
    // Each damage edits the bytes in place, and expected is a part of the message, not the whole
    // of it.
    struct DamageCase {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* expected;
    };
    // Apart from the case of the outside index, no checksum is renewed after the damage. The wrong
    // magic and the old version must still be reported as such, so the reader has to test them
    // before the checksums.
    const DamageCase cases[] = {
        {"truncated", [](std::vector<uint8_t>& b) { b.erase(b.end() - 5, b.end()); }, "truncated"},
        {"truncated to the header", [](std::vector<uint8_t>& b) { b.erase(b.begin() + 16, b.end()); }, "truncated"},
        {"a block's byte", [](std::vector<uint8_t>& b) { b[16 + 8 + 40] ^= 0x10; }, "block 0: checksum wrong"},
        {"a later block's byte",
         [&](std::vector<uint8_t>& b) {
             uint64_t offset;
             // An index entry begins with the 8-byte offset of its block, so the damage lands in
             // block 5 wherever that block was placed.
             std::memcpy(&offset, b.data() + indexOffset + 16 * 5, 8);
             b[offset + 20] ^= 1;
         },
         "block 5: checksum wrong"},
        {"index beyond the file",
         [&](std::vector<uint8_t>& b) {
             const uint64_t outside = b.size() + 1000;
             std::memcpy(b.data() + indexOffset + 16 * 3, &outside, 8);
             // With a stale checksum the reader would stop at the index checksum, and the test of
             // the offset's range would not be reached.
             fixIndexChecksum(b);
         },
         "block 3: the index points outside"},
        {"index checksum", [&](std::vector<uint8_t>& b) { b[indexOffset + 9] ^= 4; }, "index checksum wrong"},
        {"entry count", [&](std::vector<uint8_t>& b) { b[b.size() - 32] ^= 1; }, "trailer checksum wrong"},
        {"k", [&](std::vector<uint8_t>& b) { b[8] ^= 1; }, "header or trailer checksum wrong"},
        {"entries a block", [&](std::vector<uint8_t>& b) { b[13] ^= 3; }, "header or trailer checksum wrong"},
        {"magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "not a compact table"},
        {"the first version", [](std::vector<uint8_t>& b) { b[4] = 1; }, "compact table of version 1; this program reads version 2"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> damaged = bytes;
        c.damage(damaged);
        const std::string fn = dir.File(std::string("bad") + std::to_string(&c - cases) + ".cbtz");
        TableTest::WriteBytes(fn, damaged);
        try {
            CompactTableReader reader(fn);
            std::vector<CountTableEntry> out(table.size());
            // Damage inside a block may show only when that block is read, so the table is read
            // through to its end.
            while (reader.Read(out.data(), out.size()) > 0) {
            }
            FAIL() << "read without complaint";
        } catch (const CommonCode::VarnokError& error) {
            const std::string message = error.what();
            // A reverse search limited to position 0 finds the name only at the very start of the
            // message.
            EXPECT_EQ(message.rfind(fn + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

// Blocks at their places, from several threads in any order and cut anywhere (inside a compact block,
// at its edges, several in one), give the file the entries written in order give.
TEST(CompactTableFile, BlocksAtTheirPlacesGiveTheOrderedFile) {
    for (const int k : {25, 41}) {
        SCOPED_TRACE(k);
        TableTest::TempDir dir;
        // Writes the table once in order and once as shuffled pieces, then compares the two files.
        // It is a template so that short and long entries share one body.
        auto check = [&]<class Entry>(const std::vector<Entry>& table) {
            WriteCompact(dir.File("ordered.cbtz"), k, table, 4096);
            std::mt19937_64 random(k);
            std::vector<std::pair<size_t, size_t>> pieces;
            for (size_t at = 0; at < table.size();) {
                // Lengths run from 1 to 700 or from 1 to 40, chosen at random, and the last is cut
                // to what remains. The pieces thus cover the table without gap or overlap.
                const size_t length = std::min<size_t>(table.size() - at, 1 + random() % (random() % 2 ? 700 : 40));
                pieces.push_back({at, length});
                at += length;
            }
            std::shuffle(pieces.begin(), pieces.end(), random);
            {
                CommonCode::BinaryWriter file(dir.File("placed.cbtz"), CommonCode::BinaryWriter::Mode::CreateExclusive);
                CompactTableWriter writer(file, k);
                ASSERT_TRUE(writer.TakesBlocks());
                // The total is given before the first piece, since pieces arrive in no order and
                // from several threads.
                writer.BeginBlocks(table.size());
                std::vector<std::thread> threads;
                for (int t = 0; t < 4; ++t)
                    threads.emplace_back([&, t] {
                        // Thread t takes pieces t, t + 4, t + 8 and so on, so each piece is
                        // written once. The threads share the piece list and the table for reading
                        // only; the writer is what they use together.
                        for (size_t p = t; p < pieces.size(); p += 4)
                            writer.WriteEntryBlock(pieces[p].first, table.data() + pieces[p].first, pieces[p].second);
                    });
                // EndBlocks must not run while a thread still writes, so all threads are joined
                // first.
                for (std::thread& thread : threads) thread.join();
                writer.EndBlocks();
                writer.Finish();
                file.Close();
            }
            // The whole files are compared, so index, checksums and block limits have to match as
            // well as the entries.
            EXPECT_TRUE(TableTest::ReadBytes(dir.File("placed.cbtz")) == TableTest::ReadBytes(dir.File("ordered.cbtz")));
        };
        if (HoldsLongEntries(k))
            check(RandomTable<LongCountTableEntry>(k, 20000, Counts::small, 5));
        else
            check(RandomTable<CountTableEntry>(k, 20000, Counts::wide, 5));
    }
}

// The reads ahead decode the blocks of the selection and no others: a selection read through decodes each
// of its blocks once, a read of a few entries a few small batches, a selection of one block that block.
TEST(CompactTableFile, ReadsAheadNoFurtherThanTheSelection) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("t.cbtz");
    const std::vector<CountTableEntry> table = RandomTable<CountTableEntry>(25, 200000, Counts::solid, 11);
    WriteCompact(fn, 25, table, 4096);
    struct Case {
        uint64_t first, end;
        size_t readAtMost; // the entries read before the reader is closed
        bool totals;
        uint64_t mostBlocks; // the blocks the reads ahead may decode
    };
    const uint64_t blocks = (table.size() + compactBlockEntries - 1) / compactBlockEntries;
    // Entries 70000 to 130000 lie in blocks 136 to 253, which allows 118 blocks. Entries 1000 to
    // 1010 lie within block 1, and so do 513 to 1024, as the end is exclusive. The 3000 entries
    // from 90000 touch 7 blocks, more than a first batch of 4, so the bound there adds a third
    // batch.
    const Case cases[] = {
        {0, table.size(), table.size(), false, blocks},
        {0, table.size(), table.size(), true, blocks},
        {70000, 130000, 60000, false, 130000 / 512 - 70000 / 512 + 1},
        {70001, 130000, 60000, true, 130000 / 512 - 70001 / 512 + 1},
        {1000, 1010, 10, false, 1},
        {1000, 1010, 10, true, 1},
        {513, 1024, 600, false, 1},
        {0, table.size(), 1, false, 4 + 8},   // the first batch and the one asked with it
        {0, table.size(), 1, true, 8 + 16},
        {90000, 190000, 3000, false, 4 + 8 + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.end) + (c.totals ? ", totals" : ""));
        CompactTableReader reader(fn, {.checkOrder = true});
        reader.SelectEntries(c.first, c.end);
        std::vector<CountTableEntry> back(c.readAtMost);
        std::vector<uint64_t> totals(c.readAtMost);
        size_t got = 0;
        while (got < c.readAtMost) {
            // 777 is no multiple of the block size, so reads stop inside blocks. The last request
            // is cut to the limit, as asking for more could itself cause further blocks to be
            // decoded.
            const size_t want = std::min<size_t>(777, c.readAtMost - got);
            const size_t n = c.totals ? reader.ReadTotals(totals.data() + got, want) : reader.Read(back.data() + got, want);
            // The selection can end before the limit: 513 to 1024 holds 511 entries where 600 are
            // asked for.
            if (n == 0) break;
            got += n;
        }
        ASSERT_EQ(got, std::min<uint64_t>(c.readAtMost, c.end - c.first));
        for (size_t e = 0; e < got; ++e) {
            const CountTableEntry& want = table[c.first + e];
            if (c.totals) {
                ASSERT_EQ(totals[e], uint64_t(want.forward) + want.reverse) << e;
            } else {
                ASSERT_EQ(back[e], want) << e;
            }
        }
        reader.Close();
        EXPECT_LE(reader.BlocksDecodedAhead(), c.mostBlocks);
        // A selection read to its end must have decoded its blocks exactly once, neither fewer nor
        // more. The last block is that of entry end - 1, so an end on a block's edge does not
        // count the block after it.
        if (got == c.end - c.first) {
            EXPECT_EQ(reader.BlocksDecodedAhead(), (c.end - 1) / 512 - c.first / 512 + 1);
        }
    }
}
