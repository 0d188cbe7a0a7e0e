#include "varnok/Counter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <sys/stat.h>

#include "merge/MergeAndWrite.h"
#include "platform/AbortState.h"
#include "platform/MemoryBudget.h"
#include "platform/MemoryRelease.h"
#include "platform/Stopwatch.h"
#include "platform/TempDirectory.h"
#include "platform/VarnokError.h"
#include "platform/WorkerThreads.h"
#include "seqio/BufferedReader.h"
#include "seqio/DistinctMerSample.h"
#include "seqio/FdFile.h"
#include "seqio/InputSizeEstimate.h"
#include "seqio/SeqFiles.h"
#include "tables/MerTables.h"
#include "varnok/CountPlan.h"
#include "varnok/CountingThread.h"
#include "varnok/ProgressMonitor.h"
#include "varnok/ReadSpill.h"
#include "varnok/RunCounters.h"

namespace Varnok {

namespace {

int32_t BatchBases(const CountOptions& options) {
    return std::max(options.batchBases > 0 ? options.batchBases : CommonCode::ReadBatch::defaultMaxBases,
                    options.merSize);
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The plan of a run: from the budget and a sample of the input, or, when the options give table settings,
// those settings with the options' size as they are.
CountPlan MakePlan(const CountOptions& options, const std::vector<InputFile>& files) {
    const int64_t budget =
        options.memoryBudget > 0 ? options.memoryBudget : CommonCode::DefaultMemoryBudget();
    if (options.tableSettings) {
        CountPlan plan;
        plan.memoryBudget = budget;
        plan.dictionarySize = options.dictionarySize;
        plan.tableSettings = *options.tableSettings;
        plan.overflowSlotLimit = INT64_MAX;
        plan.passes = CountPlanner::Ranges(std::max(options.minPasses, 1), {});
        return plan;
    }
    const int64_t minimum = CountPlanner::MinimumBudget(options.noThreads);
    if (budget < minimum)
        throw CommonCode::VarnokError("memory budget " + std::to_string(budget >> 20) +
                                      " MiB is too small for " + std::to_string(options.noThreads) +
                                      " threads: give -mem " + std::to_string((minimum >> 20) + 1) +
                                      "M or more, or fewer threads");
    // A stream can be read once only, by the pass that counts it: it is neither sized nor sampled.
    std::vector<std::string> paths;
    bool streams = false;
    for (const InputFile& file : files) {
        if (file.format == CommonCode::SeqFiles::formatUnknown) continue;
        if (CommonCode::FdFile::IsStream(file.path))
            streams = true;
        else
            paths.push_back(file.path);
    }
    const CommonCode::InputSize size = CommonCode::InputSizeEstimate::Total(paths);
    // FASTQ text is about half bases; taking every byte as a base bounds the k-mer positions from above.
    const int64_t totalMers = size.textBytes;
    // A small share of the bases from the start of every file, at least enough to see the input's
    // repeats: all of a small input.
    const int64_t sampleBases = std::clamp<int64_t>(totalMers / 50, int64_t{16} << 20, int64_t{256} << 20);
    const int64_t basesPerFile = paths.empty() ? 0 : sampleBases / static_cast<int64_t>(paths.size()) + 1;
    const CommonCode::DistinctMerSampleResult sample = CommonCode::DistinctMerSample::Sample(
        paths, 0, options.merSize, options.canonical, basesPerFile, options.noThreads);
    const double distinct = sample.ExtrapolateDistinct(static_cast<double>(totalMers));
    // The dictionaries hold the k-mers seen more than once. A sample of the whole input shows how many
    // repeat (with room for the sampling's noise). Of a larger input, the genome the sample's growth fits
    // is what the reads keep coming back to; half as much again, and 7% of the estimated distinct k-mers
    // at least (the fit errs low when the sample covers the genome thinly, the estimate high).
    double repeated = CountPlanner::repeatedShare;
    if (sample.wholeInput)
        repeated = std::clamp(sample.repeatedShare * 1.5 + 0.01, 0.02, 1.0);
    else if (const std::optional<double> genome = sample.GenomeMers(); genome && distinct > 0)
        repeated = std::clamp(std::max(1.5 * *genome, 0.07 * distinct) / distinct, 0.02, 1.0);
    const double sampleRepeating = sample.wholeDistinct * sample.repeatedShare;
    CountPlan plan =
        CountPlanner::Plan(budget, options.noThreads, options.canonical, distinct, repeated, totalMers,
                           sample.distinctSample, options.dictionarySize, options.minPasses, sampleRepeating);
    if (streams && options.dictionarySize == 0 && plan.passes.size() == 1) {
        // A stream of unknown size may hold as many k-mers as the budget can count in one pass, and a pass
        // that turns out too small cannot read it again: the tables of a single pass take the whole budget.
        const auto largest = static_cast<double>(plan.largestDictionarySize);
        plan = CountPlanner::Plan(budget, options.noThreads, options.canonical, std::max(distinct, largest),
                                  repeated, 0, sample.distinctSample, plan.largestDictionarySize,
                                  options.minPasses, sampleRepeating);
    }
    plan.adaptive = options.minPasses == 0 && !plan.distinctSample.empty();
    if (std::getenv("VARNOK_PLAN"))
        std::fprintf(stderr,
                     "plan: genome mers %.0f, repeated share %.3f, budget %lld, total mers %lld, sample "
                     "bases %lld (whole %d), distinct %.0f (half %.0f, whole %.0f), passes %zu, dictionary "
                     "size %lld, singleton top %d, table bytes %lld, overflow slots %lld\n",
                     sample.GenomeMers().value_or(-1), sample.repeatedShare, (long long)budget,
                     (long long)totalMers, (long long)sample.bases, (int)sample.wholeInput, distinct,
                     sample.halfDistinct, sample.wholeDistinct, plan.passes.size(),
                     (long long)plan.dictionarySize, plan.tableSettings.possibleSingletonSizes[4],
                     (long long)plan.estimatedTableBytes, (long long)plan.overflowSlotLimit);
    return plan;
}

// Entries in the dictionaries and overflow tables now: what the pass's range has taken of them.
int64_t DictionaryEntries(const MerCollections::MerTables& merTable) {
    int64_t entries = 0;
    for (int32_t p = 0; p < merTable.NoOfPartitions(); ++p)
        entries += merTable.RepeatedMers(p).Count();
    for (int32_t t = 0; t < merTable.NoThreads(); ++t)
        if (const MerCollections::MerDictionary* overflow = merTable.OverflowMers(t))
            entries += overflow->Count();
    return entries;
}

int64_t DictionarySlots(const MerCollections::MerTables& merTable) {
    int64_t slots = 0;
    for (int32_t p = 0; p < merTable.NoOfPartitions(); ++p)
        slots += merTable.RepeatedMers(p).Capacity();
    return slots;
}

// Removes the temporary files of a pass given up: once the flusher has ended, none is written any more.
void DropPass(MerCollections::MerTables& merTable) {
    merTable.Stabilise();
    for (const MerCollections::TemporaryRun& run : merTable.TakeMergeInputs().temporaryRuns)
        std::remove(run.path.c_str());
}

// The bytes on disk of the files that will be counted: the whole of the status display's input share.
int64_t DiskBytes(const std::vector<InputFile>& files) {
    int64_t bytes = 0;
    for (const InputFile& file : files) {
        struct stat info;
        if (file.format != CommonCode::SeqFiles::formatUnknown && ::stat(file.path.c_str(), &info) == 0 &&
            S_ISREG(info.st_mode))
            bytes += info.st_size;
    }
    return bytes;
}

int64_t SpillBytes(const std::vector<std::unique_ptr<ReadSpill>>& spills) {
    int64_t bytes = 0;
    for (const std::unique_ptr<ReadSpill>& spill : spills)
        if (spill) bytes += spill->Bytes();
    return bytes;
}

} // namespace

CountResult Count(const CountOptions& options, const std::vector<InputFile>& files, CountSink& sink,
                  ProgressObserver* observer) {
    CommonCode::AbortState abort;
    RunCounters counters;
    CommonCode::Stopwatch countingTimer, sortingTimer, writingTimer;

    CommonCode::TempDirectory tempDirectory(options.tempDir);
    const CountPlan plan = [&] {
        CountPlan made = MakePlan(options, files);
        made.tableSettings.promotedStart = options.promotedStart;
        return made;
    }();
    std::deque<MerRange> ranges(plan.passes.begin(), plan.passes.end());
    counters.noOfPasses.store(static_cast<int32_t>(ranges.size()), std::memory_order_relaxed);
    counters.noOfFiles.store(static_cast<int32_t>(files.size()), std::memory_order_relaxed);
    counters.inputBytes.store(DiskBytes(files), std::memory_order_relaxed);
    counters.memoryBudget.store(plan.memoryBudget, std::memory_order_relaxed);
    ProgressMonitor monitor(counters, options.merSize, options.progressInterval, observer);

    int64_t dictionarySize = plan.dictionarySize;
    bool statisticsCounted = false;
    // The passes after the first read the input from spills, one per input file (null for a file passed
    // over), written by the first pass that runs to its end while more passes are to come. A first pass
    // given up leaves none behind: its spills are dropped and the pass that counts again writes them anew.
    std::vector<std::unique_ptr<ReadSpill>> spills(files.size());
    bool spillsComplete = false;
    const auto dropSpills = [&spills] {
        for (std::unique_ptr<ReadSpill>& spill : spills)
            spill.reset();
    };
    // A stream the text passes have begun to read, which no later pass can read again.
    std::string streamRead;
    int32_t passNo = 0;
    while (!ranges.empty()) {
        const MerRange range = ranges.front();
        ranges.pop_front();
        ++passNo;
        const auto noOfPasses = static_cast<int32_t>(passNo + ranges.size());
        counters.passNo.store(passNo, std::memory_order_relaxed);
        counters.noOfPasses.store(noOfPasses, std::memory_order_relaxed);
        counters.writingPhase.store(false, std::memory_order_relaxed);
        counters.phase.store(static_cast<int32_t>(RunPhase::preparing), std::memory_order_relaxed);
        counters.fileNo.store(0, std::memory_order_relaxed);
        counters.readsAtPassStart.store(counters.progressReads.load(std::memory_order_relaxed),
                                        std::memory_order_relaxed);
        counters.basesAtPassStart.store(counters.progressBases.load(std::memory_order_relaxed),
                                        std::memory_order_relaxed);
        if (observer && noOfPasses > 1) observer->PassStarted(passNo, noOfPasses);

        MerCollections::MerTables merTable(dictionarySize, options.merSize, tempDirectory.Path(),
                                           options.noThreads, options.flushSingletons, options.inexactCount,
                                           options.canonical, abort, plan.tableSettings);
        merTable.SetOverflowSlotLimit(options.overflowSlotLimit > 0 ? options.overflowSlotLimit
                                                                    : plan.overflowSlotLimit);
        const bool countStatistics = !statisticsCounted;
        const bool writeSpills = countStatistics && !ranges.empty();
        const bool readSpills = spillsComplete;
        if (writeSpills) dropSpills();
        counters.readingSpills.store(readSpills, std::memory_order_relaxed);
        counters.inputBytesRead.store(0, std::memory_order_relaxed);
        int64_t peakEntries = 0;
        const double countingBefore = countingTimer.ElapsedSeconds();
        countingTimer.Start();
        const auto noOfFiles = static_cast<int32_t>(files.size());
        std::vector<CountingBuffers> threadBuffers;
        threadBuffers.reserve(static_cast<size_t>(options.noThreads));
        for (int32_t t = 0; t < options.noThreads; ++t)
            threadBuffers.emplace_back(BatchBases(options));
        for (int32_t fileNo = 1; fileNo <= noOfFiles && !merTable.OverBudget(); ++fileNo) {
            const InputFile& file = files[static_cast<size_t>(fileNo - 1)];
            counters.fileNo.store(fileNo, std::memory_order_relaxed);
            counters.phase.store(static_cast<int32_t>(RunPhase::counting), std::memory_order_relaxed);
            if (file.format != CommonCode::SeqFiles::formatUnknown) {
                if (observer && passNo == 1) observer->FileStarted(file.path);
                std::unique_ptr<ReadSpill>& spill = spills[static_cast<size_t>(fileNo - 1)];
                std::optional<CommonCode::BufferedReader> readsFile;
                if (readSpills)
                    spill->Rewind();
                else
                    readsFile.emplace(file.format, file.path, "", &counters.inputBytesRead);
                if (!readSpills && streamRead.empty() && CommonCode::FdFile::IsStream(file.path))
                    streamRead = file.path;
                if (writeSpills)
                    spill =
                        std::make_unique<ReadSpill>(tempDirectory.Path() + "spill" + std::to_string(fileNo));
                CommonCode::WorkerThreads::RunAll(options.noThreads, abort, [&](int32_t threadNo) {
                    CountingThreadParams params(readsFile ? &*readsFile : nullptr, threadNo, options.merSize,
                                                &merTable, &counters, &abort);
                    params.batchBases = BatchBases(options);
                    params.range = range;
                    params.canonical = options.canonical;
                    params.countStatistics = countStatistics;
                    if (writeSpills) params.spillOut = spill.get();
                    if (readSpills) params.spillIn = spill.get();
                    params.buffers = &threadBuffers[static_cast<size_t>(threadNo)];
                    CountingThread::Run(params);
                });
                if (readsFile) readsFile->Close();
                abort.RethrowIfAborted();
                if (readsFile && countStatistics && observer && !readsFile->Warning().empty())
                    observer->Warning(readsFile->Warning());
            }
            const int64_t entries = DictionaryEntries(merTable);
            peakEntries = std::max(peakEntries, entries);
            if (CountingThread::FlushAfterFile(fileNo, noOfFiles, entries, DictionarySlots(merTable)) &&
                !merTable.OverBudget()) {
                counters.phase.store(static_cast<int32_t>(RunPhase::flushing), std::memory_order_relaxed);
                merTable.FlushLowRepMers(fileNo);
                abort.RethrowIfAborted();
                CommonCode::ReleaseFreedMemory();
            }
        }
        countingTimer.Stop();

        if (merTable.OverBudget()) {
            // The range holds more k-mers than the budget: count it again as two halves, from the start.
            if (!readSpills && !streamRead.empty())
                throw CommonCode::VarnokError(
                    streamRead +
                    ": a stream is read once, but its k-mers need more passes than the memory budget "
                    "planned: save it to a file, or give a larger -mem");
            const auto [lower, upper] = CountPlanner::Split(range, plan.distinctSample);
            DropPass(merTable);
            if (writeSpills) dropSpills();
            if (countStatistics) {
                counters.totalReads = 0;
                counters.totalTiledMers = 0;
                counters.totalNMers = 0;
                counters.totalValidMers = 0;
            }
            ranges.push_front(upper);
            ranges.push_front(lower);
            --passNo;
            continue;
        }
        statisticsCounted = true;
        spillsComplete = spillsComplete || writeSpills;
        if (std::getenv("VARNOK_PLAN"))
            std::fprintf(stderr,
                         "pass %d: range %016llx..%016llx, sample mass %lld, peak dictionary entries %lld, "
                         "spill bytes %lld, counting %.2f s\n",
                         passNo, (unsigned long long)range.lowest, (unsigned long long)range.highest,
                         (long long)CountPlanner::SampleMass(range, plan.distinctSample),
                         (long long)peakEntries, (long long)SpillBytes(spills),
                         countingTimer.ElapsedSeconds() - countingBefore);
        if (plan.adaptive && !ranges.empty()) {
            // What this pass took tells what the others will: as few passes as fit, with tables to match.
            const CountPlanner::Rest rest =
                CountPlanner::Replan({ranges.begin(), ranges.end()}, plan.distinctSample,
                                     CountPlanner::SampleMass(range, plan.distinctSample), peakEntries,
                                     plan.largestDictionarySize, options.canonical);
            ranges.assign(rest.ranges.begin(), rest.ranges.end());
            dictionarySize = rest.dictionarySize;
        }
        if (ranges.empty()) {
            // No pass reads the spills any more: their disk is freed before the merge.
            dropSpills();
            spillsComplete = false;
        }

        sortingTimer.Start();
        counters.phase.store(static_cast<int32_t>(RunPhase::sorting), std::memory_order_relaxed);
        merTable.SortTables(options.noThreads);
        merTable.Stabilise();
        abort.RethrowIfAborted();
        CommonCode::ReleaseFreedMemory();
        sortingTimer.Stop();

        writingTimer.Start();
        counters.writingPhase.store(true, std::memory_order_relaxed);
        counters.phase.store(static_cast<int32_t>(RunPhase::merging), std::memory_order_relaxed);
        MergePipeline::MergeAndWrite(merTable.TakeMergeInputs(), sink, options.minCount, counters.merge,
                                     abort);
        writingTimer.Stop();
    }
    monitor.Stop();

    CountResult result;
    result.noOfPasses = passNo;
    result.memoryBudget = plan.memoryBudget;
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
    timings.counting = countingTimer.ElapsedSeconds();
    timings.sorting = sortingTimer.ElapsedSeconds();
    timings.writing = writingTimer.ElapsedSeconds();
    timings.fillBuffer = counters.merge.fillBufferTimer.ElapsedSeconds();
    timings.mergeSorting = Seconds(counters.merge.sortingTime);
    timings.mergeWriting = Seconds(counters.merge.writingTime);
    return result;
}

} // namespace Varnok
