#pragma once
// Runs of the counting library through CountWithKnobs, with knobs that make a small input spill every bin
// and bucket, count bins in slices of small tables or cut the k-mers into many bins and buckets, and the
// checks of a run against the brute-force count of its reads.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/BruteForceCounter.h"
#include "common/ReadSimulator.h"
#include "core/CountingEngine.h"
#include "common/EngineRun.h"
#include "common/ExpectedCounts.h"
#include "varnok/CountRun.h"
#include "varnok/Counter.h"

namespace TestSupport {

// The engine's knobs for a run (all zero: the engine plans them). The pool holds poolChunks chunks on top
// of those the threads keep open (one a bin each while binning; one a bucket each while counting, twice
// over, as the bins being counted may hold half the pool), so that the rest goes to the spill file.
// kSpilled's pool holds less than the table of every input of the tests, so those runs must spill.
struct Knobs {
    const char* name;
    int32_t bins = 0, buckets = 0, tableBits = 0, poolChunks = 0, chunkBytes = 0;

    MerCollections::EngineSettings For(int32_t noThreads) const {
        MerCollections::EngineSettings s;
        s.noOfBins = bins;
        s.noOfBuckets = buckets;
        s.maxTableBits = tableBits;
        s.chunkBytes = chunkBytes;
        if (chunkBytes > 0)
            s.poolBytes = (int64_t{noThreads} * std::max(bins, 2 * buckets) + poolChunks) * chunkBytes;
        return s;
    }
};

inline const Knobs kPlanned{"planned by the engine"};
inline const Knobs kSpilled{"every bin and bucket spilled", 64, 64, 10, 8, 256};
inline const Knobs kSliced{"few bins counted in slices of small tables", 4, 16, 10, 100000, 4096};
inline const Knobs kManyBins{"many bins and buckets", 1024, 256, 10, 64, 128};

struct RunOutcome {
    CountTable table;
    int64_t entries = 0, outOfOrder = 0;
    bool sinkComplete = false;
    bool mustSpill = false; // MustSpill: the table alone is more than the knobs' pool holds
    Varnok::CountResult result;
};

// A run into a sink that takes the table in order or, inBlocks, in blocks at their places (as the table file).
inline RunOutcome CountWith(const Varnok::CountOptions& options, const std::vector<Varnok::InputFile>& files,
                            const Knobs& knobs, bool inBlocks = false, Varnok::ProgressObserver* observer = nullptr) {
    CheckedSink sink(inBlocks);
    const MerCollections::EngineSettings settings = knobs.For(options.noThreads);
    RunOutcome run;
    run.result = Varnok::CountWithKnobs(options, files, sink, observer, &settings);
    run.table = std::move(sink.table);
    run.entries = sink.entries;
    run.outOfOrder = sink.outOfOrder;
    run.sinkComplete = sink.Complete();
    run.mustSpill = options.flushSingletons && MustSpill(settings.poolBytes, settings.chunkBytes, run.entries);
    return run;
}

inline Varnok::CountOptions Options(int32_t k, bool canonical, int32_t minCount, int32_t noThreads,
                                    const std::string& tempDir) {
    Varnok::CountOptions options;
    options.merSize = k;
    options.canonical = canonical;
    options.minCount = minCount;
    options.noThreads = noThreads;
    options.tempDir = tempDir;
    options.memoryBudget = int64_t{256} << 20;
    return options;
}

// A run's table, histogram and every total against what the brute-force run says, and that it reached the
// spill file when its table alone is more than its pool holds.
inline void ExpectRun(const RunOutcome& run, const Expected& expected, const std::string& what) {
    const Varnok::RunTotals& t = run.result.totals;
    EXPECT_EQ(run.outOfOrder, 0) << what << ": the sink's k-mers must ascend strictly";
    EXPECT_TRUE(run.sinkComplete) << what << ": the sink's blocks were not each placed once";
    EXPECT_EQ(run.entries, static_cast<int64_t>(expected.table.size())) << what;
    EXPECT_TRUE(run.table == expected.table) << what << ": the table differs from the brute-force count";
    EXPECT_EQ(run.result.histogram, expected.histogram) << what;
    EXPECT_EQ((ExpectedStats{t.reads, t.tiledMers, t.validMers, t.nMers}), expected.stats) << what;
    EXPECT_EQ((MerTotals{t.uniqueMersWritten, t.totalMersWritten, t.totalMersDropped, t.cappedMers}),
              expected.totals)
        << what;
    if (run.mustSpill) {
        EXPECT_GT(run.result.peakTemporaryBytes, 0) << what << ": the table is more than the pool, yet nothing spilled";
    }
}

inline std::vector<std::string> AllReads(const std::vector<std::vector<std::string>>& sets) {
    std::vector<std::string> all;
    for (const auto& set : sets)
        all.insert(all.end(), set.begin(), set.end());
    return all;
}

} // namespace TestSupport
