#include "varnok/Counter.h"

#include <memory>

#include "merge/MergeAndWrite.h"
#include "platform/AbortState.h"
#include "platform/MemoryRelease.h"
#include "platform/Stopwatch.h"
#include "platform/TempDirectory.h"
#include "platform/WorkerThreads.h"
#include "seqio/BufferedReader.h"
#include "seqio/SeqFiles.h"
#include "tables/MerTables.h"
#include "varnok/CountingThread.h"
#include "varnok/ProgressMonitor.h"
#include "varnok/RunCounters.h"

namespace Varnok {

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

CountResult Count(const CountOptions& options, const std::vector<InputFile>& files, CountSink& sink,
                  ProgressObserver* observer) {
    CommonCode::AbortState abort;
    RunCounters counters;
    CommonCode::Stopwatch countingTimer, sortingTimer, writingTimer;

    CommonCode::TempDirectory tempDirectory(options.tempDir);
    const MerCollections::MerTablesSettings tableSettings =
        options.tableSettings ? *options.tableSettings : MerCollections::MerTablesSettings::Defaults();
    MerCollections::MerTables merTable(options.dictionarySize, options.merSize, tempDirectory.Path(),
                                       options.noThreads, options.flushSingletons, options.inexactCount,
                                       options.canonical, abort, tableSettings);
    ProgressMonitor monitor(counters, options.merSize, options.progressInterval, observer);

    countingTimer.Start();
    const auto noOfFiles = static_cast<int32_t>(files.size());
    for (int32_t fileNo = 1; fileNo <= noOfFiles; ++fileNo) {
        const InputFile& file = files[static_cast<size_t>(fileNo - 1)];
        if (file.format != CommonCode::SeqFiles::formatUnknown) {
            if (observer) observer->FileStarted(file.path);
            CommonCode::BufferedReader readsFile(file.format, file.path);
            CommonCode::WorkerThreads::RunAll(options.noThreads, abort, [&](int32_t threadNo) {
                CountingThread::Run(CountingThreadParams{&readsFile, threadNo, options.merSize, &merTable,
                                                         &counters, &abort, options.maxTiledWindow});
            });
            readsFile.Close();
            abort.RethrowIfAborted();
        }
        if (CountingThread::FlushAfterFile(fileNo, noOfFiles)) {
            merTable.FlushLowRepMers(fileNo);
            abort.RethrowIfAborted();
            CommonCode::ReleaseFreedMemory();
        }
    }
    countingTimer.Stop();

    sortingTimer.Start();
    merTable.SortTables(options.noThreads);
    merTable.Stabilise();
    abort.RethrowIfAborted();
    CommonCode::ReleaseFreedMemory();
    sortingTimer.Stop();

    writingTimer.Start();
    counters.writingPhase.store(true, std::memory_order_relaxed);
    MergePipeline::MergeAndWrite(merTable.TakeMergeInputs(), sink, options.minCount, counters.merge, abort);
    writingTimer.Stop();
    monitor.Stop();

    CountResult result;
    RunTotals& totals = result.totals;
    totals.reads = counters.totalReads.load();
    totals.tiledMers = counters.totalTiledMers.load();
    totals.nMers = counters.totalNMers.load();
    totals.validMers = counters.totalValidMers.load();
    totals.uniqueMersWritten = counters.merge.uniqueMersWritten.load();
    totals.totalMersWritten = counters.merge.totalMersWritten.load();
    totals.totalMersDropped = counters.merge.totalMersDropped.load();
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
