/*
 * Checks a run's k-mer length and memory budget, sets up what the run owns, and hands the counting
 * itself to the engine. Both checks come before the temporary directory and the progress monitor
 * exist, so a refused run leaves nothing to clean up. The counters are the link between the two
 * sides: the engine gets them to update, the monitor reads them meanwhile. Every object is local
 * to the call, so two runs share none of them.
 */
#include "varnok/Counter.h"

#include <sys/stat.h>

#include "core/CountingEngine.h"
#include "kmer/MerWord.h"
#include "platform/AbortState.h"
#include "platform/TempDirectory.h"
#include "platform/VarnokError.h"
#include "table/CountTableFile.h"
#include "varnok/CountRun.h"
#include "varnok/ProgressMonitor.h"

namespace Varnok {

namespace {

// The bytes on disk of the files that will be counted: the whole of the status display's input share.
int64_t DiskBytes(const std::vector<InputFile>& files) {
    int64_t bytes = 0;
    for (const InputFile& file : files) {
        struct stat info;
        // A missing file, a pipe or a file of unknown format adds nothing instead of failing here.
        // If the sum stays 0, the monitor reports the input share as unknown.
        if (file.format != ReadFormat::unknown && ::stat(file.path.c_str(), &info) == 0 &&
            S_ISREG(info.st_mode))
            bytes += info.st_size;
    }
    return bytes;
}

std::string MiB(int64_t bytes) {
    // Rounds up, so that the budget a message names as needed is never below the true minimum:
    // 1,048,577 bytes read as 2 MiB.
    return std::to_string((bytes + (int64_t{1} << 20) - 1) >> 20) + " MiB";
}

} // namespace

CountResult CountWithKnobs(const CountOptions& options, const std::vector<InputFile>& files, CountSink& sink,
                           ProgressObserver* observer, const MerCollections::EngineKnobs* knobs) {
    if (options.merSize < CommonCode::minMerSize || options.merSize > CommonCode::maxMerSize)
        throw CommonCode::VarnokError("k-mer length " + std::to_string(options.merSize) + " is not " +
                                      CommonCode::MerSizeRangeText());
    const std::unique_ptr<MerCollections::CountingEngine> engine = MerCollections::MakeCountingEngine();
    const int64_t minimum = engine->MinimumBudget(options.noThreads);
    if (options.memoryBudget < minimum)
        throw CommonCode::BudgetTooSmallError("memory budget " + MiB(options.memoryBudget) +
                                                  " is too small for " + std::to_string(options.noThreads) +
                                                  (options.noThreads == 1 ? " thread: " : " threads: ") +
                                                  MiB(minimum) + " needed",
                                              CommonCode::BudgetTooSmallError::Reason::threads, minimum);
    CommonCode::AbortState abort;
    CommonCode::TempDirectory tempDirectory(options.tempDir);
    // Declared before the monitor, which keeps a reference to it: locals are destroyed in reverse
    // order, so the counters outlive the monitor also when Count throws.
    RunCounters counters;
    // The totals are stored before the monitor is made, since its thread may read them at once.
    counters.noOfFiles.store(static_cast<int32_t>(files.size()), std::memory_order_relaxed);
    counters.inputBytes.store(DiskBytes(files), std::memory_order_relaxed);
    counters.memoryBudget.store(options.memoryBudget, std::memory_order_relaxed);
    ProgressMonitor monitor(counters, options.merSize, options.progressInterval, observer);
    CountResult result =
        engine->Count(options, tempDirectory.Path(), files, sink, counters, observer, abort, knobs);
    // Reached only when Count returns; an exception skips it and leaves the monitor to its
    // destructor.
    monitor.Stop();
    result.memoryBudget = options.memoryBudget;
    return result;
}

CountResult Count(const CountOptions& options, const std::vector<InputFile>& files, CountSink& sink,
                  ProgressObserver* observer) {
    return CountWithKnobs(options, files, sink, observer, nullptr);
}

} // namespace Varnok
