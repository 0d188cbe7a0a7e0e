#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/BruteForceCounter.h"
#include "platform/BinaryFile.h"
#include "tables/MerTables.h"

namespace TestSupport {

// Stored k-mer -> (occurrences as stored, occurrences as reverse complement), summed over every place the
// tables keep counts: partition dictionaries, overflow tables, current and held-back singleton tables and
// flushed-singleton files. Read after Stabilise, with no counting thread running.
using PackedCounts = std::map<uint64_t, std::pair<int64_t, int64_t>>;

inline void AddCountValue(PackedCounts& counts, uint64_t mer, int64_t value) {
    auto& c = counts[mer];
    c.first += static_cast<int64_t>(static_cast<uint64_t>(value) >> 32);
    c.second += value & 0xFFFFFFFF;
}

inline void AddSingletonWord(PackedCounts& counts, uint64_t word) {
    if ((word & 2) == 0) return; // being promoted or promoted: counted in a dictionary
    AddCountValue(counts, word & ~uint64_t{3}, (word & 1) != 0 ? 1 : int64_t{1} << 32);
}

inline std::vector<uint64_t> ReadFlushedSingletonFile(const std::string& fileName) {
    CommonCode::BinaryReader file(fileName);
    int32_t n = 0;
    std::vector<uint64_t> words;
    if (!file.ReadInt32(n)) return words;
    words.resize(static_cast<size_t>(n));
    if (n > 0 && !file.ReadExact(words.data(), words.size() * 8)) words.clear();
    uint64_t extra;
    if (file.ReadUInt64(extra)) words.push_back(extra); // a trailing word would be an error; make it show
    return words;
}

// The files of the flushed-singleton runs of singleton partition s, in the order written.
inline std::vector<std::string> FlushedSingletonFNs(const MerCollections::MerTables& t, int32_t s) {
    std::vector<std::string> names;
    for (const auto& run : t.TemporaryRuns())
        if (run.kind == MerCollections::TemporaryRun::Kind::flushedSingletons && run.partition == s)
            names.push_back(run.path);
    return names;
}

inline PackedCounts GatherCounts(const MerCollections::MerTables& t) {
    PackedCounts counts;
    for (int32_t p = 0; p < t.NoOfPartitions(); ++p)
        for (auto [k, v] : t.RepeatedMers(p))
            AddCountValue(counts, k, v);
    for (int32_t th = 0; th < t.NoThreads(); ++th)
        if (const MerCollections::MerDictionary* d = t.OverflowMers(th))
            for (auto [k, v] : *d)
                AddCountValue(counts, k, v);
    for (int32_t s = 0; s < t.NoSingletonPartitions(); ++s) {
        for (uint64_t w : t.CurrentSingletonTable(s))
            AddSingletonWord(counts, w);
        for (const auto* held : t.HeldBackSingletons(s))
            for (uint64_t w : *held)
                AddSingletonWord(counts, w);
        for (const auto& fn : FlushedSingletonFNs(t, s))
            for (uint64_t w : ReadFlushedSingletonFile(fn))
                AddSingletonWord(counts, w);
    }
    return counts;
}

inline PackedCounts PackBruteForce(const BruteForceCounter::Counts& byText) {
    PackedCounts counts;
    for (const auto& [mer, c] : byText)
        counts[BruteForceCounter::Pack(mer)] = c;
    return counts;
}

} // namespace TestSupport
