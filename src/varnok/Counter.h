#pragma once
// The counting library: give it read files and options, it hands the sorted count table to a sink and
// returns the run's totals, histogram and timings. The command-line program is one client of it.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/RunPhase.h"
#include "table/CountTableFile.h"

namespace Varnok {

// One read file and its format: 1 FASTA, 2 FASTQ; 0 (not recognised) is passed over.
struct InputFile {
    std::string path;
    int32_t format = 0;
};

struct CountOptions {
    int32_t merSize = 0;        // k, 1..63
    int64_t dictionarySize = 0; // expected distinct k-mers: a hint for the tables (0: none)
    int64_t memoryBudget = 0;   // bytes the run may take; 0: the default share of the machine's memory
    int32_t noThreads = 1;      // counting threads, 1..1024
    int32_t minCount = 1;       // k-mers counted fewer times are left out of the table
    std::string tempDir;        // where the run's private temporary directory is made
    // false: no temporary file at all; a run whose bins and buckets outgrow the budget stops, naming the
    // budget it needs.
    bool flushSingletons = true;
    // Leaves the k-mers seen once out of the table: every count written is exact, the histogram and totals
    // count the left-out ones as dropped.
    bool inexactCount = false;
    bool canonical = true;
    std::chrono::milliseconds progressInterval{60000}; // between two progress lines
    // Bases a counting thread takes from a file at a time: whole reads while they fit; a longer read goes
    // through in windows overlapping by k-1 bases, counted by all threads. The counts and statistics are
    // those of the whole reads; memory is bounded by batchBases per thread whatever the read lengths.
    // 0: the default; tests give small values.
    int32_t batchBases = 0;
    // Tests: each half of a k-mer seen a second time starts this many occurrences high (0 to
    // 2,147,483,647), so that counts reach the cap from a small input.
    uint32_t promotedStart = 0;
};

struct RunTotals {
    int64_t reads = 0;
    int64_t tiledMers = 0; // k-mer positions tiled, plus one per read at least k long
    int64_t nMers = 0;     // k-mer positions skipped for a non-base
    int64_t validMers = 0; // k-mers counted
    int64_t uniqueMersWritten = 0;
    int64_t totalMersWritten = 0; // occurrences of the written k-mers, also those beyond the cap
    int64_t totalMersDropped = 0;
    // Written k-mers with a half of their count pair at the cap of 2,147,483,647: the table and the
    // histogram hold that capped count, the totals every occurrence.
    int64_t cappedMers = 0;
};

struct CountTimings {
    // The run's stages: reading every file once into bins of super-k-mers, counting the bins, writing the
    // sorted table (sorting its range buckets on the way).
    double binning = 0, countingBins = 0, writing = 0;
};

struct CountResult {
    RunTotals totals;
    int32_t noOfPasses = 1;   // passes over the input, each counting one range of the k-mer space
    int64_t memoryBudget = 0; // the budget the run planned with
    int32_t noOfBins = 0, noOfBuckets = 0; // bins of super-k-mers, range buckets of the table
    int64_t peakTemporaryBytes = 0;        // of the temporary file of spilled bins and buckets
    // (total count, distinct k-mers with it) ascending by count; the count-1 row comes first, also when 0.
    std::vector<std::pair<int64_t, int64_t>> histogram;
    CountTimings timings;
};


// A snapshot of a run for a status display, taken by the progress monitor.
struct ProgressStatus {
    RunPhase phase = RunPhase::preparing;
    int32_t merSize = 0;
    int32_t fileNo = 0, noOfFiles = 0;  // the file being counted, from 1 (0 while preparing), of those given
    int32_t passNo = 1, noOfPasses = 1; // the pass over the input, from 1
    int64_t reads = 0, bases = 0;       // taken so far in this pass (each pass reads the whole input)
    double readsPerSecond = 0, basesPerSecond = 0;
    double inputShare = -1;          // of this pass's input read, 0..1 (bytes on disk); < 0 unknown
    int64_t merged = 0, toMerge = 0; // k-mer occurrences through the merge, of the total counted
    int32_t binsCounted = 0, noOfBins = 0;       // while the bins are counted: those done, of all
    int32_t bucketsWritten = 0, noOfBuckets = 0; // while the table is written: its range buckets done, of all
    int64_t secondsLeft = -1;        // estimated; < 0 unknown
    int64_t residentBytes = 0, memoryBudget = 0;
    double elapsedSeconds = 0; // since counting started
};

// Receives what a run reports while it works, from the run's own threads (the observer orders calls from
// different threads itself).
class ProgressObserver {
public:
    virtual ~ProgressObserver() = default;
    // How often Status is wanted; zero (the default) for never.
    virtual std::chrono::milliseconds StatusInterval() const { return std::chrono::milliseconds(0); }
    virtual void Status(const ProgressStatus& /*status*/) {}
    virtual void FileStarted(const std::string& path) = 0;
    // A progress line (without line end), once per progress interval while the run counts and merges.
    virtual void Progress(const std::string& line) = 0;
    // A pass over the input starts (passNo from 1); only runs of more than one pass report them.
    virtual void PassStarted(int32_t passNo, int32_t noOfPasses) = 0;
    // A warning line about an input file that did not stop the run (bytes ignored at its end), once per file.
    virtual void Warning(const std::string& /*line*/) {}
};

// Counts every valid k-mer of the files in order and hands the table to sink. Throws
// CommonCode::VarnokError naming the file and the cause on any failure, after every thread of the run has
// been joined and its temporary files removed. Runs in one process do not share any state.
CountResult Count(const CountOptions& options, const std::vector<InputFile>& files, CountSink& sink,
                  ProgressObserver* observer = nullptr);

} // namespace Varnok
