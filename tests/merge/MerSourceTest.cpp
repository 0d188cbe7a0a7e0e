/*
 * Drives the sources that feed a merge through their shared protocol: construct, Open, read
 * lowestMer and countPair, then call MoveToNextMer until it gives false. Open already loads the
 * first entry, and an exhausted source is closed with a count pair of 0. In-memory sources run
 * over small dictionaries and singleton collections, file sources over temporary files that are
 * deleted once read. A count pair packs two 32-bit counts into one word; singleton keys carry
 * flags in their two lowest bits, from which the source makes such a pair.
 */
#include <gtest/gtest.h>

#include "merge/MerDictionarySource.h"
#include "merge/MerFlushedLowRepSource.h"
#include "merge/MerFlushedSingletonSource.h"
#include "merge/MerSingletonsSource.h"
#include "merge/MergeTestSupport.h"
#include "platform/VarnokError.h"

using namespace Varnok;

namespace {

constexpr uint64_t live = 2, reverse = 1;
// One occurrence in the upper half of the pair. The reverse flag puts it in the lower half
// instead, which gives the plain value 1.
constexpr uint64_t asStored = uint64_t{1} << 32;

// Drains an opened source: every (k-mer, count pair) it gives, in order.
std::vector<std::pair<uint64_t, uint64_t>> Drain(MerSource& source) {
    std::vector<std::pair<uint64_t, uint64_t>> got;
    // An empty source is not open even after Open, so the loop is skipped. Otherwise the first
    // entry is already loaded and is recorded before the move.
    while (source.opened) {
        got.emplace_back(source.lowestMer, source.countPair);
        if (!source.MoveToNextMer()) break;
    }
    return got;
}

void ExpectExhausted(MerSource& source) {
    EXPECT_FALSE(source.opened);
    EXPECT_TRUE(source.closed);
    EXPECT_EQ(source.countPair, 0u);
    EXPECT_FALSE(source.MoveToNextMer());
}

} // namespace

TEST(MerDictionarySourceTest, GivesSlotsInOrderAndClosesAfterTheLast) {
    using Entries = std::vector<std::pair<uint64_t, uint64_t>>;
    // Equal k-mers come out as separate entries, not summed: 0x10 is given with 1 and then with 2.
    // The last pair holds 3 in its upper half and 4 in its lower.
    for (const Entries& entries :
         {Entries{}, Entries{{0x50, 7}}, Entries{{0x10, 1}, {0x10, 2}, {0x90, 0x300000004}}}) {
        auto dictionary = MergeTest::MakeDictionary(entries);
        MerDictionarySource source(*dictionary);
        EXPECT_EQ(source.partition, -1);
        EXPECT_FALSE(source.opened || source.closed);
        source.Open();
        EXPECT_EQ(source.opened, !entries.empty());
        if (!entries.empty()) {
            EXPECT_EQ(source.firstMer, entries.front().first);
            EXPECT_EQ(source.lastMer, entries.back().first);
        }
        EXPECT_EQ(Drain(source), entries);
        ExpectExhausted(source);
    }
}

TEST(MerSingletonsSourceTest, SkipsDeadKeysAndDecodesTheStrandFlag) {
    struct Case {
        std::vector<uint64_t> keys;
        std::vector<std::pair<uint64_t, uint64_t>> expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{0x100 | 0, 0x200 | 1}, {}},  // all dead: being promoted, promoted
        {{0 | live}, {{0, asStored}}}, // the all-A k-mer is a valid singleton
        {{0x100 | live | reverse}, {{0x100, 1}}},
        {{0x100 | 1, 0x200 | live, 0x300 | 0, 0x400 | 1, 0x500 | live | reverse, 0x600 | 0},
         {{0x200, asStored}, {0x500, 1}}},
    };
    for (const Case& c : cases) {
        auto collection = MergeTest::MakeCollection(c.keys);
        MerSingletonsSource source(collection.get(), 3);
        EXPECT_EQ(source.partition, 3);
        EXPECT_TRUE(source.singletonKind);
        // The bounds are known before Open and pass over dead keys at both ends: the last case
        // gives 0x200 and 0x500, not 0x100 and 0x600.
        if (!c.expected.empty()) {
            EXPECT_EQ(source.firstMer, c.expected.front().first);
            EXPECT_EQ(source.lastMer, c.expected.back().first);
        }
        source.Open();
        EXPECT_EQ(source.opened, !c.expected.empty());
        EXPECT_EQ(Drain(source), c.expected);
        ExpectExhausted(source);
        // The exhausted source lets go of the collection's arrays.
        EXPECT_EQ(source.source, nullptr);
        EXPECT_TRUE(collection->keys.empty());
    }
}

TEST(MerFlushedSingletonSourceTest, ReadsEveryKeyThenDeletesTheFile) {
    MergeTest::TempDir dir;
    const std::string fn = dir.File("p0.fs");
    // Copies of one k-mer are adjacent and may differ in the strand flag; the singleton flag is not examined.
    MergeTest::WriteSingletonFile(fn, {0x100 | live, 0x100 | live | reverse, 0x700 | reverse});
    MerFlushedSingletonSource source(fn, 2, 0x100, 0x700);
    EXPECT_EQ(source.partition, 2);
    EXPECT_FALSE(source.opened);
    source.Open();
    ASSERT_TRUE(source.opened);
    EXPECT_EQ(source.lowestMer, 0x100u);
    EXPECT_EQ(source.countPair, asStored);
    source.Open(); // a second Open changes nothing
    // The next key holds the same k-mer, so lowestMer alone would not reveal a key skipped by the
    // second Open; the number read does.
    EXPECT_EQ(source.mersRead, 1);
    EXPECT_EQ(source.lowestMer, 0x100u);
    EXPECT_TRUE(source.MoveToNextMer());
    EXPECT_EQ(source.countPair, 1u);
    EXPECT_TRUE(source.MoveToNextMer());
    EXPECT_EQ(source.lowestMer, 0x700u);
    EXPECT_EQ(source.countPair, 1u);
    // Holding the last key is not yet the end: the file stays until a move finds nothing more.
    EXPECT_TRUE(std::filesystem::exists(fn));
    EXPECT_FALSE(source.MoveToNextMer());
    EXPECT_FALSE(std::filesystem::exists(fn));
    ExpectExhausted(source);
    source.Open(); // an exhausted source never opens again
    EXPECT_FALSE(source.opened);
}

TEST(MerFlushedLowRepSourceTest, PassesEntriesOnUnchangedThenDeletesTheFile) {
    MergeTest::TempDir dir;
    const std::string fn = dir.File("l.lr");
    // Repeated k-mers and entries with zero counts pass through as they are; summing and dropping
    // them is left to the consumer.
    const std::vector<std::pair<uint64_t, uint64_t>> entries = {
        {0, 0}, {0, 0}, {0x40, 0x100000002}, {0x80, 3}};
    MergeTest::WriteLowRepFile(fn, entries);
    MerFlushedLowRepSource source(fn, 0, 0x80);
    EXPECT_EQ(source.partition, -1);
    source.Open();
    // The second Open must not read on, or Drain would miss the first entry.
    source.Open();
    EXPECT_EQ(Drain(source), entries);
    EXPECT_FALSE(std::filesystem::exists(fn));
    ExpectExhausted(source);
}

TEST(MerFlushedSourceTest, MissingOrShortFilesAreClearErrors) {
    MergeTest::TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // empty with write false: no file at all
        bool write;
        size_t entrySize;
        const char* cause;
    };
    // The 4-byte header promises three keys, but only two follow.
    std::vector<uint8_t> twoOfThree;
    MergeTest::Put<int32_t>(twoOfThree, 3);
    MergeTest::Put<uint64_t>(twoOfThree, 0x100 | live);
    MergeTest::Put<uint64_t>(twoOfThree, 0x200 | live);
    // One 16-byte entry is promised and 4 bytes follow, so not even one whole entry can be read.
    std::vector<uint8_t> halfEntry;
    MergeTest::Put<int32_t>(halfEntry, 1);
    MergeTest::Put<uint32_t>(halfEntry, 5);
    const Case cases[] = {
        {"missing", {}, false, 8, "cannot open"},
        {"noheader", {1, 0}, true, 8, "header"},
        {"short", twoOfThree, true, 8, "ends after 2 of 3 entries"},
        {"halflowrep", halfEntry, true, 16, "ends after 0 of 1 entries"},
    };
    for (const Case& c : cases) {
        const std::string fn = dir.File(c.name);
        if (c.write) MergeTest::WriteBytes(fn, c.bytes);
        try {
            // The error may come from the constructor, Open or a later move. Draining is needed
            // because the first keys of a short file can be read before the shortage is met.
            std::unique_ptr<MerSource> source;
            if (c.entrySize == 8)
                source = std::make_unique<MerFlushedSingletonSource>(fn, 0, 0, 0);
            else
                source = std::make_unique<MerFlushedLowRepSource>(fn, 0, 0);
            source->Open();
            Drain(*source);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const CommonCode::VarnokError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(fn), std::string::npos) << message;
            EXPECT_NE(message.find(c.cause), std::string::npos) << message;
        }
    }
}
