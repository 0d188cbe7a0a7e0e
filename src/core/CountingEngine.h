#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/RunCounters.h"
#include "table/CountTableFile.h"
#include "platform/AbortState.h"

namespace MerCollections {

// One read file of a run: 1 FASTA, 2 FASTQ; any other format is passed over.
struct EngineFile {
    std::string path;
    int32_t format = 0;
};

// What the engine is asked to do, and its knobs. A zero knob is chosen by the engine from the budget and
// the sample; tests give small ones so that every bin spills, tables slice and buckets are many.
struct EngineSettings {
    int32_t merSize = 0;
    bool canonical = true;
    int32_t minCount = 1;
    int32_t noThreads = 1;
    int64_t memoryBudget = 0;
    bool mayUseDisk = true; // false: no temporary file; a run that needs one stops with the budget it needs
    // Leaves the k-mers seen once out of the table (most are reading errors): less memory, disk and writing,
    // every count written exact; the histogram and the totals still count them (as dropped).
    bool dropSingletons = false;
    std::string tempDir;    // the run's private directory, ending with '/'
    int32_t batchBases = 0;
    // A uniform sample of the input's distinct k-mers (in the form counted, packed in 64 bits; for k >= 32
    // the 32-mers that begin them), ascending, and the distinct k-mers of the whole input it suggests (0:
    // not known).
    std::vector<uint64_t> distinctSample;
    double estimatedDistinct = 0;
    // Knobs.
    int32_t noOfBins = 0, noOfBuckets = 0, chunkBytes = 0, maxTableBits = 0;
    int64_t poolBytes = 0;
    uint32_t startCount = 0;
};

// Hears of the files as they are read.
class EngineEvents {
public:
    virtual ~EngineEvents() = default;
    virtual void FileStarted(const std::string& path) = 0;
    virtual void Warning(const std::string& line) = 0;
};

struct EngineTimings {
    double binning = 0, counting = 0, writing = 0;
};

// The counting engine: every k-mer of the files to the sink, ascending, with the run's totals and histogram
// in counters.merge and its reads and k-mer positions in counters. Throws VarnokError on failure, after its
// threads have ended; leaves no temporary file.
class CountingEngine {
public:
    virtual ~CountingEngine() = default;
    virtual EngineTimings Count(const EngineSettings& settings, const std::vector<EngineFile>& files,
                                Varnok::CountSink& sink, Varnok::RunCounters& counters, EngineEvents* events,
                                CommonCode::AbortState& abort) = 0;
};

std::unique_ptr<CountingEngine> MakeBinningEngine();

} // namespace MerCollections
