#pragma once
// Runs the binning engine directly, with the knobs a test gives, and keeps all it reports.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ExpectedCounts.h"
#include "core/CountingEngine.h"
#include "platform/AbortState.h"
#include "platform/TempDirectory.h"

namespace TestSupport {

struct EngineOutcome {
    CountTable table;
    LongCountTable longTable;
    int64_t entries = 0, outOfOrder = 0; // handed to the sink; those not above the one before
    bool sinkComplete = false;           // CheckedSink::Complete
    HistogramRows histogram;
    ExpectedStats stats;
    MerTotals totals;
    int64_t peakSpillBytes = 0;
    bool spillFileLeft = false; // anything but the owner file in the run's directory afterwards
    bool mustSpill = false;     // MustSpill: the table alone is more than the pool holds
};

// Whether a run with a pool of poolBytes in chunks of chunkBytes must have spilled, from its table alone:
// every entry lies in a bucket's chunk, in the pool or on disk, once the bins are counted, and takes 8
// bytes there at the least (its short form).
inline bool MustSpill(int64_t poolBytes, int32_t chunkBytes, int64_t noEntries) {
    if (poolBytes <= 0 || chunkBytes <= 0) return false;
    const int64_t chunks = std::max<int64_t>(16, poolBytes / chunkBytes); // the pool's least
    return noEntries > chunks * ((chunkBytes - 16) / 8);
}

// Knobs of a small run: bins and buckets, 2^tableBits slots a table at most, and a pool of poolChunks
// chunks of chunkBytes on top of those the threads keep open (one a bin each while binning; one a bucket
// each while counting, twice over, as the bins being counted may hold half the pool), so that little more
// than poolChunks chunks of bins or buckets stay in memory and the rest goes to the spill file.
inline MerCollections::EngineSettings SmallKnobs(int32_t noThreads, int32_t noOfBins, int32_t noOfBuckets,
                                                 int32_t tableBits, int32_t poolChunks,
                                                 int32_t chunkBytes = 512) {
    MerCollections::EngineSettings s;
    s.noThreads = noThreads;
    s.noOfBins = noOfBins;
    s.noOfBuckets = noOfBuckets;
    s.maxTableBits = tableBits;
    s.chunkBytes = chunkBytes;
    s.poolBytes = (int64_t{noThreads} * std::max(noOfBins, 2 * noOfBuckets) + poolChunks) * chunkBytes;
    s.memoryBudget = int64_t{256} << 20;
    return s;
}

// The engine's run of files into a sink that takes the table in order or, inBlocks, in blocks at their
// places.
inline EngineOutcome RunEngine(MerCollections::EngineSettings settings,
                               const std::vector<MerCollections::EngineFile>& files, bool inBlocks = false) {
    CommonCode::TempDirectory temp(std::filesystem::temp_directory_path().string());
    settings.tempDir = temp.Path();
    CommonCode::AbortState abort;
    Varnok::RunCounters counters;
    CheckedSink sink(inBlocks);
    MerCollections::MakeBinningEngine()->Count(settings, files, sink, counters, nullptr, abort);
    EngineOutcome o;
    o.table = std::move(sink.table);
    o.longTable = std::move(sink.longTable);
    o.entries = sink.entries;
    o.outOfOrder = sink.outOfOrder;
    o.sinkComplete = sink.Complete();
    o.histogram = counters.merge.HistogramRows();
    o.stats = {counters.totalReads.load(), counters.totalTiledMers.load(), counters.totalValidMers.load(),
               counters.totalNMers.load()};
    o.totals = {counters.merge.uniqueMersWritten.load(), counters.merge.totalMersWritten.load(),
                counters.merge.totalMersDropped.load(), counters.merge.cappedMersWritten.load()};
    o.peakSpillBytes = counters.peakSpillBytes.load();
    o.mustSpill = settings.mayUseDisk && MustSpill(settings.poolBytes, settings.chunkBytes, o.entries);
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
        o.spillFileLeft |= entry.path().filename() != CommonCode::TempDirectory::ownerFileName;
    return o;
}

// Everything a run gives against what the brute-force run says it must.
inline void ExpectOutcome(const EngineOutcome& run, const Expected& expected, const std::string& what) {
    EXPECT_EQ(run.outOfOrder, 0) << what << ": the sink's k-mers must ascend strictly";
    EXPECT_TRUE(run.sinkComplete) << what << ": the sink's blocks were not each placed once";
    EXPECT_EQ(run.entries, static_cast<int64_t>(expected.table.size() + expected.longTable.size())) << what;
    EXPECT_TRUE(run.table == expected.table)
        << what << ": the table differs from the brute-force count (" << run.table.size()
        << " k-mers, expected " << expected.table.size() << ")";
    EXPECT_TRUE(run.longTable == expected.longTable)
        << what << ": the long table differs from the brute-force count (" << run.longTable.size()
        << " k-mers, expected " << expected.longTable.size() << ")";
    EXPECT_EQ(run.histogram, expected.histogram) << what;
    EXPECT_EQ(run.stats, expected.stats) << what;
    EXPECT_EQ(run.totals, expected.totals) << what;
    EXPECT_FALSE(run.spillFileLeft) << what;
    if (run.mustSpill) {
        EXPECT_GT(run.peakSpillBytes, 0)
            << what << ": the table is more than the pool holds, yet nothing spilled";
    }
}

} // namespace TestSupport
