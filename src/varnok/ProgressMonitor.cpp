#include "varnok/ProgressMonitor.h"

#include <algorithm>
#include <pthread.h>

#include "varnok/RateReporter.h"

namespace Varnok {

ProgressMonitor::ProgressMonitor(const RunCounters& counters, int32_t merSize,
                                 std::chrono::milliseconds interval, ProgressObserver* observer)
    : counters(counters), merSize(merSize), interval(interval), observer(observer) {
    if (!observer) return;
    thread = std::thread([this] { Run(); });
    pthread_setname_np(thread.native_handle(), "progress");
}

void ProgressMonitor::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

void ProgressMonitor::Run() {
    int64_t previousReads = 0;
    int64_t previousMerged = 0;
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
        if (wake.wait_for(guard, interval, [this] { return stopping; })) return;
        const int64_t r = counters.progressReads.load(std::memory_order_relaxed);
        std::string line;
        if (!counters.writingPhase.load(std::memory_order_relaxed)) {
            line = RateReporter::CountingLine(r, r - previousReads);
            const int32_t passNo = counters.passNo.load(std::memory_order_relaxed);
            const int32_t noOfPasses = counters.noOfPasses.load(std::memory_order_relaxed);
            if (noOfPasses > 1) {
                // Every pass reads every read; the totals are known once the first pass is through.
                const int64_t perPass = counters.totalReads.load(std::memory_order_relaxed);
                const int64_t inPass = r - counters.readsAtPassStart.load(std::memory_order_relaxed);
                const double rate =
                    static_cast<double>(r - previousReads) / std::chrono::duration<double>(interval).count();
                int64_t secondsLeft = -1;
                if (perPass > 0 && rate > 0)
                    secondsLeft = static_cast<int64_t>(
                        static_cast<double>(perPass * (noOfPasses - passNo + 1) - inPass) / rate);
                line += RateReporter::PassSuffix(passNo, noOfPasses, std::max<int64_t>(secondsLeft, -1));
            }
            previousReads = r;
        } else {
            const int64_t written = counters.merge.totalMersWritten.load(std::memory_order_relaxed);
            const int64_t dropped = counters.merge.totalMersDropped.load(std::memory_order_relaxed);
            line = RateReporter::MergingLine(written, dropped,
                                             counters.totalValidMers.load(std::memory_order_relaxed), merSize,
                                             written + dropped - previousMerged);
            previousMerged = written + dropped;
        }
        // Handed on under the lock: a stop that has taken the lock sees no line after it. An observer that
        // throws loses its line, not the run.
        try {
            observer->Progress(line);
        } catch (...) {
        }
    }
}

} // namespace Varnok
