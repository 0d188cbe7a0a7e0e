#pragma once
// Runs of the counting engine with the knobs a test gives, directly (RunEngine) or through the library
// (CountWith), and the checks of a run against the brute-force count of its reads: one harness for the
// engine's tests and the library's.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ExpectedCounts.h"
#include "core/CountingEngine.h"
#include "core/EngineKnobs.h"
#include "platform/AbortState.h"
#include "platform/TempDirectory.h"
#include "varnok/CountRun.h"

namespace TestSupport {

// The engine's knobs for a run (all zero: the engine plans them). The pool holds poolChunks chunks of
// chunkBytes on top of those the threads keep open (one a bin each while binning; one a bucket each while
// counting, twice over, as the bins being counted may hold half the pool), so that little more than
// poolChunks chunks of bins or buckets stay in memory and the rest goes to the spill file; poolBytes,
// when given, is the pool instead.
struct Knobs {
    const char* name = "";
    int32_t bins = 0, buckets = 0, tableBits = 0, poolChunks = 0, chunkBytes = 0;
    int64_t poolBytes = 0;
    int32_t batchBases = 0;
    uint32_t startCount = 0;
    int64_t scatterBytes = 0, writerBytes = 0;

    MerCollections::EngineKnobs For(int32_t noThreads) const {
        MerCollections::EngineKnobs k;
        k.noOfBins = bins;
        k.noOfBuckets = buckets;
        k.maxTableBits = tableBits;
        k.chunkBytes = chunkBytes;
        k.poolBytes = poolBytes;
        if (poolBytes == 0 && chunkBytes > 0)
            k.poolBytes = (int64_t{noThreads} * std::max(bins, 2 * buckets) + poolChunks) * chunkBytes;
        k.batchBases = batchBases;
        k.startCount = startCount;
        k.scatterBytes = scatterBytes;
        k.writerBytes = writerBytes;
        return k;
    }
};

// kSpilled's pool holds less than the table of every input of the tests, so those runs must spill.
inline const Knobs kPlanned{"planned by the engine"};
inline const Knobs kSpilled{"every bin and bucket spilled", 64, 64, 10, 8, 256};
// kSliced's bins are copied into their groups a few groups at a time (some groups larger than the copy
// are walked in place) and its buckets sorted a range of k-mers at a time.
inline const Knobs kSliced{"few bins counted in slices of small tables, a share at a time",
                           4,
                           16,
                           10,
                           100000,
                           4096,
                           0,
                           0,
                           0,
                           24 << 10,
                           64 << 10};
inline const Knobs kManyBins{"many bins and buckets", 1024, 256, 10, 64, 128};

inline Varnok::CountOptions Options(int32_t k, bool canonical, int32_t minCount, int32_t noThreads,
                                    const std::string& tempDir = "") {
    Varnok::CountOptions options;
    options.merSize = k;
    options.canonical = canonical;
    options.minCount = minCount;
    options.noThreads = noThreads;
    options.tempDir = tempDir;
    options.memoryBudget = int64_t{256} << 20;
    return options;
}

struct RunOutcome {
    CountTable table;
    LongCountTable longTable;
    int64_t entries = 0, outOfOrder = 0; // handed to the sink; those not above the one before
    bool sinkComplete = false;           // CheckedSink::Complete
    bool mustSpill = false;              // MustSpill: the table alone is more than the knobs' pool holds
    bool spillFileLeft = false;          // anything but the owner file in the run's directory afterwards
    Varnok::CountResult result;
};

// Whether a run with a pool of poolBytes in chunks of chunkBytes must have spilled, from its table alone:
// every entry lies in a bucket's chunk, in the pool or on disk, once the bins are counted, and takes 8
// bytes there at the least (its short form).
inline bool MustSpill(int64_t poolBytes, int32_t chunkBytes, int64_t noEntries) {
    if (poolBytes <= 0 || chunkBytes <= 0) return false;
    const int64_t chunks = std::max<int64_t>(16, poolBytes / chunkBytes); // the pool's least
    return noEntries > chunks * ((chunkBytes - 16) / 8);
}

inline RunOutcome Outcome(CheckedSink& sink, Varnok::CountResult result, const Varnok::CountOptions& options,
                          const MerCollections::EngineKnobs& knobs) {
    RunOutcome run;
    run.table = std::move(sink.table);
    run.longTable = std::move(sink.longTable);
    run.entries = sink.entries;
    run.outOfOrder = sink.outOfOrder;
    run.sinkComplete = sink.Complete();
    run.mustSpill = options.mayUseDisk && MustSpill(knobs.poolBytes, knobs.chunkBytes, run.entries);
    run.result = std::move(result);
    return run;
}

// The engine's run of files into a sink that takes the table in order or, inBlocks, in blocks at their
// places (as the table file), in a private directory of its own that it must leave as it found it.
inline RunOutcome RunEngine(const Varnok::CountOptions& options, const std::vector<Varnok::InputFile>& files,
                            const Knobs& knobs, bool inBlocks = false) {
    CommonCode::TempDirectory temp(std::filesystem::temp_directory_path().string());
    CommonCode::AbortState abort;
    Varnok::RunCounters counters;
    CheckedSink sink(inBlocks);
    const MerCollections::EngineKnobs engineKnobs = knobs.For(options.noThreads);
    Varnok::CountResult result = MerCollections::MakeCountingEngine()->Count(
        options, temp.Path(), files, sink, counters, nullptr, abort, &engineKnobs);
    RunOutcome run = Outcome(sink, std::move(result), options, engineKnobs);
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
        run.spillFileLeft |= entry.path().filename() != CommonCode::TempDirectory::ownerFileName;
    return run;
}

// The library's run (Varnok::Count with the knobs given), into a sink as RunEngine's.
inline RunOutcome CountWith(const Varnok::CountOptions& options, const std::vector<Varnok::InputFile>& files,
                            const Knobs& knobs, bool inBlocks = false,
                            Varnok::ProgressObserver* observer = nullptr) {
    CheckedSink sink(inBlocks);
    const MerCollections::EngineKnobs engineKnobs = knobs.For(options.noThreads);
    Varnok::CountResult result = Varnok::CountWithKnobs(options, files, sink, observer, &engineKnobs);
    return Outcome(sink, std::move(result), options, engineKnobs);
}

// A run's table, histogram and every total against what the brute-force run says, and that it reached the
// spill file when its table alone is more than its pool holds.
inline void ExpectRun(const RunOutcome& run, const Expected& expected, const std::string& what) {
    const Varnok::RunTotals& t = run.result.totals;
    EXPECT_EQ(run.outOfOrder, 0) << what << ": the sink's k-mers must ascend strictly";
    EXPECT_TRUE(run.sinkComplete) << what << ": the sink's blocks were not each placed once";
    EXPECT_EQ(run.entries, static_cast<int64_t>(expected.table.size() + expected.longTable.size())) << what;
    EXPECT_TRUE(run.table == expected.table)
        << what << ": the table differs from the brute-force count (" << run.table.size()
        << " k-mers, expected " << expected.table.size() << ")";
    EXPECT_TRUE(run.longTable == expected.longTable)
        << what << ": the long table differs from the brute-force count (" << run.longTable.size()
        << " k-mers, expected " << expected.longTable.size() << ")";
    EXPECT_EQ(run.result.histogram, expected.histogram) << what;
    EXPECT_EQ((ExpectedStats{t.reads, t.tiledMers, t.validMers, t.nMers}), expected.stats) << what;
    EXPECT_EQ((MerTotals{t.uniqueMersWritten, t.totalMersWritten, t.totalMersDropped, t.cappedMers}),
              expected.totals)
        << what;
    EXPECT_FALSE(run.spillFileLeft) << what;
    if (run.mustSpill) {
        EXPECT_GT(run.result.peakTemporaryBytes, 0)
            << what << ": the table is more than the pool holds, yet nothing spilled";
    }
}

inline std::vector<std::string> AllReads(const std::vector<std::vector<std::string>>& sets) {
    std::vector<std::string> all;
    for (const auto& set : sets)
        all.insert(all.end(), set.begin(), set.end());
    return all;
}

} // namespace TestSupport
