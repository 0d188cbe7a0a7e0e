#pragma once
// The counting library's public types: what a run is asked (CountOptions, InputFile), what it hands over
// (the entries to a CountSink, the CountResult), and what it shows while it works (RunCounters, RunPhase,
// ProgressStatus, ProgressObserver). Standard headers only, so that any engine and any front end may
// include it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace CommonCode {
// The machine's default budget: half the memory the process may use (its cgroup's limit, the physical
// memory), more of it on a small machine (platform/MemoryBudget.h).
int64_t DefaultMemoryBudget();
} // namespace CommonCode

namespace Varnok {

// The format of a read file: FASTA, FASTQ, told by the file's first character as it is read (fromStart:
// for a stream, which is read once), or unknown. The values are those the readers take.
enum class ReadFormat : int32_t { fromStart = -1, unknown = 0, fasta = 1, fastq = 2 };

// One read file and its format; a file of unknown format is passed over.
struct InputFile {
    std::string path;
    ReadFormat format = ReadFormat::unknown;
};

struct CountOptions {
    int32_t merSize = 0;           // k, 1..63
    int64_t estimatedDistinct = 0; // expected distinct k-mers, in place of the sample's estimate (0: none)
    // Bytes the run may take; the default, the machine's default budget, is read once for each CountOptions
    // made, so that a front end shows the budget the run will take.
    int64_t memoryBudget = CommonCode::DefaultMemoryBudget();
    int32_t noThreads = 1; // counting threads, 1..1024
    int32_t minCount = 1;  // k-mers counted fewer times are left out of the table
    std::string tempDir;   // where the run's private temporary directory is made
    // false: no temporary file at all; a run whose bins and buckets outgrow the budget stops with a
    // BudgetTooSmallError naming the budget it needs.
    bool mayUseDisk = true;
    // Leaves the k-mers seen once out of the table: every count written is exact, the histogram and totals
    // count the left-out ones as dropped.
    bool dropSingletons = false;
    bool canonical = true;
    std::chrono::milliseconds progressInterval{60000}; // between two progress lines
};

// One entry of the sorted table of a run of k <= 31: the packed k-mer and its two counts (the k-mer as
// read, its reverse complement; 0 in non-canonical runs), each saturated at 2,147,483,647. The table file
// holds these bytes as they are (table/CountTableFile.h pins the layout).
struct CountTableEntry {
    using Word = uint64_t; // the packed k-mer's word
    uint64_t mer;
    uint32_t forward;
    uint32_t reverse;
    bool operator==(const CountTableEntry&) const = default;
    Word Mer() const { return mer; }
    static CountTableEntry Of(Word mer, uint32_t forward, uint32_t reverse) {
        return {mer, forward, reverse};
    }
};

// One entry of a run of k 32..63: the k-mer packed in 128 bits, high half (bases 1..32) first, then the
// low half (bases 33..k, left-aligned), then the two counts as above.
struct LongCountTableEntry {
    uint64_t high;
    uint64_t low;
    uint32_t forward;
    uint32_t reverse;
    bool operator==(const LongCountTableEntry&) const = default;
    __extension__ typedef unsigned __int128 Word; // the packed k-mer's word
    Word Mer() const { return (static_cast<Word>(high) << 64) | low; }
    void SetMer(Word mer) {
        high = static_cast<uint64_t>(mer >> 64);
        low = static_cast<uint64_t>(mer);
    }
    static LongCountTableEntry Of(Word mer, uint32_t forward, uint32_t reverse) {
        return {static_cast<uint64_t>(mer >> 64), static_cast<uint64_t>(mer), forward, reverse};
    }
};

// The receiver of a count table's entries: the table file is one, tests and table tools have others.
class CountSink {
public:
    virtual ~CountSink() = default;
    // entries[0..noEntries) continue the table: over all calls together they ascend strictly by k-mer. A
    // run hands them over in blocks of at most 4096.
    virtual void Write(const CountTableEntry* entries, size_t noEntries) = 0;

    // A sink that can also take the table in blocks at their places, from several threads at once: the
    // table's size first (BeginBlocks), then every entry once in WriteBlock (firstEntry: the index of
    // entries[0] in the table; each block ascending; together the blocks ascend), then EndBlocks. Write is
    // not called then. By default a sink takes the entries in order only.
    virtual bool TakesBlocks() const { return false; }
    virtual void BeginBlocks(uint64_t /*noEntries*/) {}
    virtual void WriteBlock(uint64_t /*firstEntry*/, const CountTableEntry* /*entries*/,
                            size_t /*noEntries*/) {}
    virtual void EndBlocks() {}

    // The same for a table of long entries (k >= 32): a run calls these instead of Write and WriteBlock,
    // with the same rules. A sink that does not take long entries throws (the default).
    virtual void WriteLong(const LongCountTableEntry* entries, size_t noEntries);
    virtual void WriteLongBlock(uint64_t firstEntry, const LongCountTableEntry* entries, size_t noEntries);

    // Write or WriteLong, WriteBlock or WriteLongBlock, by the entries' width: for loops written once for
    // both.
    void WriteEntries(const CountTableEntry* entries, size_t noEntries) { Write(entries, noEntries); }
    void WriteEntries(const LongCountTableEntry* entries, size_t noEntries) { WriteLong(entries, noEntries); }
    void WriteEntryBlock(uint64_t firstEntry, const CountTableEntry* entries, size_t noEntries) {
        WriteBlock(firstEntry, entries, noEntries);
    }
    void WriteEntryBlock(uint64_t firstEntry, const LongCountTableEntry* entries, size_t noEntries) {
        WriteLongBlock(firstEntry, entries, noEntries);
    }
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
    int64_t memoryBudget = 0;              // the budget the run planned with
    int32_t noOfBins = 0, noOfBuckets = 0; // bins of super-k-mers, range buckets of the table
    int64_t peakTemporaryBytes = 0;        // of the temporary file of spilled bins and buckets
    // (total count, distinct k-mers with it) ascending by count; the count-1 row comes first, also when 0.
    std::vector<std::pair<int64_t, int64_t>> histogram;
    CountTimings timings;
};

// What a run is doing now, in the order it does it. preparing: sampling the input, before its first
// file; binning: reading the files into bins; countingBins: counting the bins into range buckets;
// writing: writing the sorted table, bucket by bucket.
enum class RunPhase : int32_t { preparing, binning, countingBins, writing };

// The progress counters of one run, written by the engine's threads and read by the progress monitor
// while they change: atomics, relaxed, since each is a single value that only a display reads.
struct RunCounters {
    std::atomic<int32_t> phase{0}; // a RunPhase
    // The file being binned, from 1 (0 before the first), of those given; the reads and bases taken.
    std::atomic<int32_t> fileNo{0}, noOfFiles{0};
    std::atomic<int64_t> progressReads{0}, progressBases{0};
    // The bytes on disk of every input file, and the budget, set before the run starts.
    std::atomic<int64_t> inputBytes{0}, memoryBudget{0};
    // The bytes read from the input files so far, added by the readers' own threads.
    alignas(64) std::atomic<int64_t> inputBytesRead{0};
    // The bins of super-k-mers counted so far, of the run's bins.
    alignas(64) std::atomic<int32_t> binsCounted{0};
    std::atomic<int32_t> noOfBins{0};
    // The range buckets of the sorted table handed to the sink so far, of the run's buckets.
    alignas(64) std::atomic<int32_t> bucketsWritten{0};
    std::atomic<int32_t> noOfBuckets{0};
};

// A snapshot of a run for a status display, taken by the progress monitor.
struct ProgressStatus {
    RunPhase phase = RunPhase::preparing;
    int32_t merSize = 0;
    int32_t fileNo = 0, noOfFiles = 0; // the file being binned, from 1 (0 while preparing), of those given
    int64_t reads = 0, bases = 0;      // taken so far
    double readsPerSecond = 0, basesPerSecond = 0;
    double inputShare = -1;                      // of the input read, 0..1 (bytes on disk); < 0 unknown
    int32_t binsCounted = 0, noOfBins = 0;       // while the bins are counted: those done, of all
    int32_t bucketsWritten = 0, noOfBuckets = 0; // while the table is written: its range buckets done, of all
    int64_t secondsLeft = -1;                    // estimated; < 0 unknown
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
    // A progress line (without line end), once per progress interval while the run works.
    virtual void Progress(const std::string& line) = 0;
    // A warning line about an input file that did not stop the run (bytes ignored at its end), once per file.
    virtual void Warning(const std::string& /*line*/) {}
};

} // namespace Varnok
