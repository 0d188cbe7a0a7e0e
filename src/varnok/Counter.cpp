/*
 * Turns one counting request into one run of the binning engine and gathers its result. The
 * options are checked first, so that a refused run makes no temporary directory and starts no
 * thread. The input is then sampled to tune the engine, which feeds the sink while a monitor
 * thread reports from the same RunCounters. Those counters are the shared state: the engine is
 * handed them to fill, the monitor reads them, and the totals are copied out once the engine has
 * returned and the monitor has stopped.
 */
#include "varnok/Counter.h"

#include <algorithm>
#include <sys/stat.h>

#include "core/CountingEngine.h"
#include "core/EngineMemory.h"
#include "core/RunCounters.h"
#include "platform/AbortState.h"
#include "platform/MemoryBudget.h"
#include "platform/TempDirectory.h"
#include "platform/VarnokError.h"
#include "seqio/DistinctMerSample.h"
#include "seqio/FdFile.h"
#include "seqio/InputSizeEstimate.h"
#include "seqio/SeqFiles.h"
#include "varnok/CountRun.h"
#include "varnok/ProgressMonitor.h"

namespace Varnok {

namespace {

// The bytes on disk of the files that will be counted: the whole of the status display's input share.
int64_t DiskBytes(const std::vector<InputFile>& files) {
    // Pipes, missing files and unrecognised formats add nothing here. A sum of 0 makes the monitor
    // report the input share as unknown.
    int64_t bytes = 0;
    for (const InputFile& file : files) {
        struct stat info;
        if (file.format != CommonCode::SeqFiles::formatUnknown && ::stat(file.path.c_str(), &info) == 0 &&
            S_ISREG(info.st_mode))
            bytes += info.st_size;
    }
    return bytes;
}

// What a sample of the start of every file says of the input's distinct k-mers: where the table's range
// buckets should split, and how many bins and buckets the engine wants. Only the engine's speed depends on
// it: its memory is bounded whatever the input holds. A stream is read once, by the engine: not sampled.
void Sample(const CountOptions& options, const std::vector<InputFile>& files,
            MerCollections::EngineSettings& s) {
    std::vector<std::string> paths;
    for (const InputFile& file : files)
        if (file.format != CommonCode::SeqFiles::formatUnknown && !CommonCode::FdFile::IsStream(file.path))
            paths.push_back(file.path);
    // With nothing but streams or unrecognised files the settings stay as the caller left them.
    // The return also keeps the division by paths.size() below from dividing by zero.
    if (paths.empty()) return;
    const CommonCode::InputSize size = CommonCode::InputSizeEstimate::Total(paths);
    // One base per 100 bytes of text, held between 8 Mi and 128 Mi: 3,000,000,000 bytes give
    // 30,000,000 bases, and four files then get 7,500,001 each.
    const int64_t sampleBases =
        std::clamp<int64_t>(size.textBytes / 100, int64_t{8} << 20, int64_t{128} << 20);
    const int64_t basesPerFile = sampleBases / static_cast<int64_t>(paths.size()) + 1;
    // Long k-mers are sampled by their first 32 bases: the high half of a long k-mer, whose leading bits
    // the buckets split by, and about as many distinct as the k-mers themselves.
    const int32_t sampledMerSize = std::min(options.merSize, Varnok::countTableMaxShortMerSize + 1);
    const CommonCode::DistinctMerSampleResult sample = CommonCode::DistinctMerSample::Sample(
        paths, 0, sampledMerSize, options.canonical, basesPerFile, options.noThreads);
    // FASTQ text is about half bases: the k-mer positions of the whole input, from the bytes of text.
    const double totalMers = sample.textBytes > 0 ? static_cast<double>(size.textBytes) *
                                                        static_cast<double>(sample.wholeMers) /
                                                        static_cast<double>(sample.textBytes)
                                                  : static_cast<double>(size.textBytes);
    // If 16 MB of sampled text held 8 million k-mers, 1,600 MB of input is taken to hold 800
    // million, and the distinct count is extrapolated to that many.
    s.estimatedDistinct = sample.ExtrapolateDistinct(totalMers);
    // The extrapolation is capped at three times the genome's k-mers, though the cap never falls
    // below the distinct k-mers the sample found. An extrapolated 900 million with a genome of 100
    // million becomes 300 million.
    if (const std::optional<double> genome = sample.GenomeMers(); genome && !sample.wholeInput)
        s.estimatedDistinct = std::min(s.estimatedDistinct, std::max(*genome * 3, sample.wholeDistinct));
    s.distinctSample = sample.distinctSample;
}

// Passes the engine's events on to the caller's observer. A null observer is allowed and drops
// them, so the engine can be given an events object either way.
class ObserverEvents : public MerCollections::EngineEvents {
public:
    explicit ObserverEvents(ProgressObserver* observer) : observer(observer) {}
    void FileStarted(const std::string& path) override {
        if (observer) observer->FileStarted(path);
    }
    void Warning(const std::string& line) override {
        if (observer) observer->Warning(line);
    }

private:
    // Borrowed from the caller, may be null.
    ProgressObserver* observer;
};

} // namespace

CountResult CountWithKnobs(const CountOptions& options, const std::vector<InputFile>& files, CountSink& sink,
                           ProgressObserver* observer, const MerCollections::EngineSettings* knobs) {
    // Checked before the size reaches the sampler or the engine.
    if (options.merSize < countTableMinMerSize || options.merSize > countTableMaxMerSize)
        throw CommonCode::VarnokError("k-mer length " + std::to_string(options.merSize) + " is not " +
                                      MerSizeRangeText());
    CommonCode::AbortState abort;
    RunCounters counters;
    const int64_t budget =
        options.memoryBudget > 0 ? options.memoryBudget : CommonCode::DefaultMemoryBudget();
    // The minimum grows out of the thread count, which is why the message offers fewer threads as
    // a way out. Its figure is rounded up past the shift: a minimum of 100.5 MiB shifts down to
    // 100 and is asked for as 101M.
    const int64_t minimum = MerCollections::EngineMemory::MinimumBudget(options.noThreads);
    if (budget < minimum)
        throw CommonCode::VarnokError("memory budget " + std::to_string(budget >> 20) +
                                      " MiB is too small for " + std::to_string(options.noThreads) +
                                      " threads: give -mem " + std::to_string((minimum >> 20) + 1) +
                                      "M or more, or fewer threads");
    CommonCode::TempDirectory tempDirectory(options.tempDir);
    // These three are stored before the monitor is made, so its first snapshot already finds them.
    counters.noOfFiles.store(static_cast<int32_t>(files.size()), std::memory_order_relaxed);
    counters.inputBytes.store(DiskBytes(files), std::memory_order_relaxed);
    counters.memoryBudget.store(budget, std::memory_order_relaxed);
    // Declared after counters, which it refers to and which must outlive it.
    ProgressMonitor monitor(counters, options.merSize, options.progressInterval, observer);

    MerCollections::EngineSettings settings;
    // The knobs go in first and the options are laid over them, so a knob for k, the budget, the
    // thread count or another field assigned below has no effect.
    if (knobs) settings = *knobs;
    settings.merSize = options.merSize;
    settings.canonical = options.canonical;
    settings.minCount = options.minCount;
    settings.noThreads = options.noThreads;
    settings.memoryBudget = budget;
    settings.mayUseDisk = options.flushSingletons;
    settings.dropSingletons = options.inexactCount;
    settings.tempDir = tempDirectory.Path();
    settings.batchBases = options.batchBases;
    // A start count from the knobs survives only when the option is 0; without knobs the option is
    // taken as it is.
    if (!knobs || options.promotedStart != 0) settings.startCount = options.promotedStart;
    if (options.dictionarySize > 0) settings.estimatedDistinct = static_cast<double>(options.dictionarySize);
    // Knobs that bring their own sample skip the sampling. Otherwise Sample overwrites the
    // estimate, so a hint is put back afterwards: with a hint of 5 million and a sampled 9 million
    // the engine gets 5 million, but still splits its buckets by the sample.
    if (settings.distinctSample.empty()) {
        const double hint = settings.estimatedDistinct;
        Sample(options, files, settings);
        if (hint > 0) settings.estimatedDistinct = hint;
    }
    std::vector<MerCollections::EngineFile> engineFiles;
    for (const InputFile& file : files)
        engineFiles.push_back({file.path, file.format});
    ObserverEvents events(observer);
    // Blocks until the table has been handed to the sink. An exception passes straight through,
    // and no result is built.
    const MerCollections::EngineTimings engineTimings =
        MerCollections::MakeBinningEngine()->Count(settings, engineFiles, sink, counters, &events, abort);
    // Joins the monitor thread, so the observer gets no more status or progress calls once the
    // result is being put together.
    monitor.Stop();

    CountResult result;
    // The engine bins the input in a single reading.
    result.noOfPasses = 1;
    result.memoryBudget = budget;
    RunTotals& totals = result.totals;
    totals.reads = counters.totalReads.load();
    totals.tiledMers = counters.totalTiledMers.load();
    totals.nMers = counters.totalNMers.load();
    totals.validMers = counters.totalValidMers.load();
    totals.uniqueMersWritten = counters.merge.uniqueMersWritten.load();
    totals.totalMersWritten = counters.merge.totalMersWritten.load();
    totals.totalMersDropped = counters.merge.totalMersDropped.load();
    totals.cappedMers = counters.merge.cappedMersWritten.load();
    result.histogram = counters.merge.HistogramRows();
    CountTimings& timings = result.timings;
    timings.binning = engineTimings.binning;
    timings.countingBins = engineTimings.counting;
    timings.writing = engineTimings.writing;
    result.noOfBins = counters.noOfBins.load();
    result.noOfBuckets = counters.noOfBuckets.load();
    result.peakTemporaryBytes = counters.peakSpillBytes.load();
    return result;
}

// Null knobs leave the engine's default settings in place wherever the options don't set them.
CountResult Count(const CountOptions& options, const std::vector<InputFile>& files, CountSink& sink,
                  ProgressObserver* observer) {
    return CountWithKnobs(options, files, sink, observer, nullptr);
}

} // namespace Varnok
