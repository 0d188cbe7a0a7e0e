#pragma once
// What a counting run must give for some reads, worked out from their text alone with the brute-force
// counter: the table, the histogram and every total. Shared by the engine's tests and the library's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/BruteForceCounter.h"
#include "table/CountTableFile.h"

namespace TestSupport {

// The read statistics of a run: reads, k-mer positions tiled (plus one per read of at least k bases),
// valid k-mers and positions skipped for a non-base.
struct ExpectedStats {
    int64_t reads = 0, tiled = 0, valid = 0, nMers = 0;

    static ExpectedStats Of(const std::vector<std::string>& reads, int k) {
        ExpectedStats e;
        for (const auto& read : reads) {
            e.reads++;
            if (read.size() < static_cast<size_t>(k)) continue;
            e.tiled += static_cast<int64_t>(read.size()) - k + 2;
            for (size_t i = 0; i + k <= read.size(); ++i) {
                const bool allBases = read.substr(i, k).find_first_not_of("ACGTacgt") == std::string::npos;
                (allBases ? e.valid : e.nMers)++;
            }
        }
        return e;
    }
    bool operator==(const ExpectedStats&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ExpectedStats& s) {
    return out << "{reads " << s.reads << ", tiled " << s.tiled << ", valid " << s.valid << ", N " << s.nMers
               << "}";
}

// Packed, left-aligned k-mer -> (count as stored, count as reverse complement).
using CountTable = std::map<uint64_t, std::pair<int64_t, int64_t>>;
// The same for long k-mers (k >= 32), keyed by (high, low) as a long table entry holds them.
using LongCountTable = std::map<std::pair<uint64_t, uint64_t>, std::pair<int64_t, int64_t>>;
using HistogramRows = std::vector<std::pair<int64_t, int64_t>>;

// The totals of a run, in the order a statistics file gives them.
struct MerTotals {
    int64_t uniqueMersWritten = 0, totalMersWritten = 0, totalMersDropped = 0, cappedMers = 0;
    bool operator==(const MerTotals&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const MerTotals& t) {
    return out << "{unique " << t.uniqueMersWritten << ", written " << t.totalMersWritten << ", dropped "
               << t.totalMersDropped << ", capped " << t.cappedMers << "}";
}

struct Expected {
    CountTable table;         // the k-mers of at least the minimum count, k <= 31
    LongCountTable longTable; // the same at k >= 32
    HistogramRows histogram;
    ExpectedStats stats;
    MerTotals totals;
};

// The brute-force run. startCount: each half of a k-mer seen at least twice starts that many occurrences
// high (only the stored half when not canonical), each half then capped at CommonCode::maxCount; the totals
// count every occurrence, the started ones included, the histogram and the table the capped counts.
inline Expected BruteForceRun(const std::vector<std::string>& reads, int k, bool canonical, int64_t minCount,
                              int64_t startCount = 0) {
    constexpr int64_t cap = CommonCode::maxCount;
    Expected e;
    e.stats = ExpectedStats::Of(reads, k);
    std::map<int64_t, int64_t> histogram{{1, 0}};
    for (const auto& [text, counts] : BruteForceCounter::Count(reads, k, canonical)) {
        auto [forward, reverse] = counts;
        if (startCount > 0 && forward + reverse >= 2) {
            forward += startCount;
            if (canonical) reverse += startCount;
        }
        const int64_t occurrences = forward + reverse;
        const std::pair<int64_t, int64_t> capped{std::min(forward, cap), std::min(reverse, cap)};
        const int64_t total = capped.first + capped.second;
        ++histogram[total];
        if (total < minCount) {
            e.totals.totalMersDropped += occurrences;
            continue;
        }
        if (k <= 31)
            e.table[BruteForceCounter::Pack(text)] = capped;
        else
            e.longTable[BruteForceCounter::PackHalves(text)] = capped;
        ++e.totals.uniqueMersWritten;
        e.totals.totalMersWritten += occurrences;
        e.totals.cappedMers += capped.first == cap || capped.second == cap;
    }
    e.histogram.assign(histogram.begin(), histogram.end());
    return e;
}

// Keeps the table a run hands over, in order (Write) or, when made to take blocks, in blocks at their places
// from several threads at once, and checks it: the k-mers strictly ascending over the whole table, and in
// blocks every entry placed once, within the size BeginBlocks gave, between one BeginBlocks and one
// EndBlocks.
class CheckedSink : public Varnok::CountSink {
public:
    explicit CheckedSink(bool inBlocks = false) : inBlocks(inBlocks) {}

    bool TakesBlocks() const override { return inBlocks; }
    void Write(const Varnok::CountTableEntry* given, size_t noEntries) override {
        std::lock_guard<std::mutex> guard(lock);
        if (inBlocks) ++misplaced;
        Take(given, noEntries);
    }
    void BeginBlocks(uint64_t noEntries) override {
        std::lock_guard<std::mutex> guard(lock);
        ++begun;
        blocks.assign(noEntries, {});
        placed.assign(noEntries, 0);
    }
    void WriteBlock(uint64_t firstEntry, const Varnok::CountTableEntry* given, size_t noEntries) override {
        std::lock_guard<std::mutex> guard(lock);
        if (begun != 1 || ended != 0 || firstEntry + noEntries > blocks.size()) {
            ++misplaced;
            return;
        }
        for (size_t e = 0; e < noEntries; ++e) {
            misplaced += placed[firstEntry + e]++ != 0;
            blocks[firstEntry + e] = given[e];
        }
    }
    void EndBlocks() override {
        std::lock_guard<std::mutex> guard(lock);
        ++ended;
        misplaced += std::count(placed.begin(), placed.end(), 0);
        if (longBlocks.empty())
            Take(blocks.data(), blocks.size());
        else
            Take(longBlocks.data(), longBlocks.size());
    }
    void WriteLong(const Varnok::LongCountTableEntry* given, size_t noEntries) override {
        std::lock_guard<std::mutex> guard(lock);
        if (inBlocks) ++misplaced;
        Take(given, noEntries);
    }
    void WriteLongBlock(uint64_t firstEntry, const Varnok::LongCountTableEntry* given,
                        size_t noEntries) override {
        std::lock_guard<std::mutex> guard(lock);
        if (begun != 1 || ended != 0 || firstEntry + noEntries > placed.size()) {
            ++misplaced;
            return;
        }
        longBlocks.resize(placed.size());
        for (size_t e = 0; e < noEntries; ++e) {
            misplaced += placed[firstEntry + e]++ != 0;
            longBlocks[firstEntry + e] = given[e];
        }
    }

    // Whether the sink was used as it takes tables: in blocks, begun and ended once, else never in blocks.
    bool Complete() const { return misplaced == 0 && (inBlocks ? begun == 1 && ended == 1 : begun == 0); }

    CountTable table;
    LongCountTable longTable;
    int64_t entries = 0, outOfOrder = 0;

private:
    void Take(const Varnok::CountTableEntry* given, size_t noEntries) {
        for (size_t e = 0; e < noEntries; ++e, ++entries) {
            if (entries > 0 && given[e].mer <= last) ++outOfOrder;
            last = given[e].mer;
            table[given[e].mer] = {given[e].forward, given[e].reverse};
        }
    }
    void Take(const Varnok::LongCountTableEntry* given, size_t noEntries) {
        for (size_t e = 0; e < noEntries; ++e, ++entries) {
            const std::pair<uint64_t, uint64_t> mer{given[e].high, given[e].low};
            if (entries > 0 && mer <= lastLong) ++outOfOrder;
            lastLong = mer;
            longTable[mer] = {given[e].forward, given[e].reverse};
        }
    }

    const bool inBlocks;
    std::mutex lock;
    uint64_t last = 0;
    std::pair<uint64_t, uint64_t> lastLong{0, 0};
    std::vector<Varnok::CountTableEntry> blocks;
    std::vector<Varnok::LongCountTableEntry> longBlocks;
    std::vector<uint8_t> placed;
    int64_t misplaced = 0;
    int32_t begun = 0, ended = 0;
};

inline void WriteFasta(const std::string& fileName, const std::vector<std::string>& reads, size_t width = 0) {
    std::ofstream out(fileName);
    for (size_t i = 0; i < reads.size(); ++i) {
        out << ">r" << i << "\n";
        if (width == 0 || reads[i].empty()) {
            out << reads[i] << "\n";
            continue;
        }
        for (size_t j = 0; j < reads[i].size(); j += width)
            out << reads[i].substr(j, width) << "\n";
    }
}

inline void WriteFastq(const std::string& fileName, const std::vector<std::string>& reads) {
    std::ofstream out(fileName);
    for (size_t i = 0; i < reads.size(); ++i)
        out << "@r" << i << "\n" << reads[i] << "\n+\n" << std::string(reads[i].size(), 'I') << "\n";
}

} // namespace TestSupport
