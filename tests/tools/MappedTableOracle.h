#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "table/CountTableFile.h"

// What the tests of the mapped tables of both entry widths share: a random table held as an oracle, the
// queries to look up in it, and the checks of single and batched lookups against the oracle. Mer is the
// packed k-mer, k bases in its top 2k bits: uint64_t for short entries, Wide for long ones.
namespace MappedTableTest {

using Wide = unsigned __int128;

inline Varnok::CountTableEntry EntryOf(uint64_t mer, uint32_t forward, uint32_t reverse) {
    return {mer, forward, reverse};
}

inline Varnok::LongCountTableEntry EntryOf(Wide mer, uint32_t forward, uint32_t reverse) {
    return {static_cast<uint64_t>(mer >> 64), static_cast<uint64_t>(mer), forward, reverse};
}

// The k-mer in hexadecimal, for failure messages.
template <class Mer> std::string Hex(Mer mer) {
    std::ostringstream text;
    text << std::hex;
    if constexpr (sizeof(Mer) > 8) text << static_cast<uint64_t>(mer >> 64) << ':';
    text << static_cast<uint64_t>(mer);
    return text.str();
}

template <class Mer> struct TableAndQueries {
    // noEntries k-mers drawn by drawMer(rng) with random counts (duplicates drawn are one entry); as
    // queries every k-mer of the table, its neighbours in the k-mer space, 5000 more drawn and the first and
    // last k-mers of the space, shuffled.
    template <class DrawMer> void Fill(std::mt19937_64& rng, int32_t k, size_t noEntries, DrawMer drawMer) {
        for (size_t i = 0; i < noEntries; ++i)
            oracle[drawMer(rng)] = {static_cast<uint32_t>(rng() % 1000 + 1),
                                    static_cast<uint32_t>(rng() % 1000)};
        const int unused = 8 * static_cast<int>(sizeof(Mer)) - 2 * k;
        const Mer unit = Mer{1} << unused;
        for (const auto& entry : oracle) {
            queries.push_back(entry.first);
            queries.push_back(entry.first + unit);
            queries.push_back(entry.first - unit);
        }
        for (int i = 0; i < 5000; ++i)
            queries.push_back(drawMer(rng));
        queries.push_back(0);
        queries.push_back(~Mer{0} << unused);
        std::shuffle(queries.begin(), queries.end(), rng);
    }

    // What a lookup of mer gives: its entry, or zero counts when the table does not hold it.
    auto Expected(Mer mer) const {
        const auto it = oracle.find(mer);
        return it == oracle.end() ? EntryOf(mer, 0, 0) : EntryOf(mer, it->second.first, it->second.second);
    }

    std::map<Mer, std::pair<uint32_t, uint32_t>> oracle;
    std::vector<Mer> queries;
};

// Find gives every query its oracle entry when the table holds it, and leaves the entry as it was (preset to
// untouched) when it does not.
template <class Table, class Mer, class Entry>
void ExpectFindGivesTheOracleEntryOrNothing(const Table& table, const TableAndQueries<Mer>& data, int32_t k,
                                            const Entry& untouched) {
    EXPECT_EQ(table.MerSize(), k);
    ASSERT_EQ(table.NoEntries(), data.oracle.size());
    for (const Mer mer : data.queries) {
        Entry entry = untouched;
        const bool found = table.Find(mer, entry);
        ASSERT_EQ(found, data.oracle.count(mer) == 1) << Hex(mer);
        if (found)
            ASSERT_EQ(entry, data.Expected(mer)) << Hex(mer);
        else
            ASSERT_EQ(entry, untouched) << "an absent k-mer leaves the entry as it was";
    }
}

// FindBatch gives every query its entry in query order: the whole batch at once, then in small pieces with
// the same scratch, each piece starting its walk afresh. The output is preset to filler.
template <class Table, class Mer, class Entry>
void ExpectBatchGivesEveryQueryItsEntry(const Table& table, const TableAndQueries<Mer>& data,
                                        const Entry& filler) {
    const std::vector<Mer>& queries = data.queries;
    typename Table::BatchScratch scratch;
    for (size_t piece : {queries.size(), size_t{7}}) {
        for (size_t start = 0; start < queries.size(); start += piece) {
            const size_t n = std::min(piece, queries.size() - start);
            std::vector<Entry> found(n, filler);
            table.FindBatch(queries.data() + start, n, found.data(), scratch);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(found[i], data.Expected(queries[start + i])) << "query " << start + i;
        }
    }
}

} // namespace MappedTableTest
