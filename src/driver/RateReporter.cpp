/*
 * Prints a progress line at each interval from a monitor thread until it is told to stop. The loop
 * sleeps on a condition variable, takes a snapshot of the shared atomic counters, and picks the
 * counting or the merging text by whether the writing phase has begun. Stopping sets the flag
 * under the same mutex, wakes the sleeper and joins it.
 */
#include "driver/RateReporter.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "driver/Program.h"

namespace Varnok {

namespace {
// The monitor sleeps on this condition variable so that a stop wakes it at once.
std::mutex monitorLock;
std::condition_variable monitorWake;
} // namespace

std::string RateReporter::CountingLine(int64_t reads, int64_t readsInInterval) {
    return "Progress: " + std::to_string(reads) + " reads (" + std::to_string(readsInInterval) +
           " in the last minute)";
}

std::string RateReporter::MergingLine(int64_t written, int64_t dropped, int64_t validMers, int32_t merSize) {
    return "Progress: merged " + std::to_string(written + dropped) + " of " + std::to_string(validMers) +
           Program::echoSeparator + std::to_string(merSize) + "-mers (" + std::to_string(written) +
           " written, " + std::to_string(dropped) + " dropped)";
}

void Program::RateReporter() {
    int64_t previousReads = 0;
    std::unique_lock<std::mutex> guard(monitorLock);
    while (!stopMonitor.load(std::memory_order_relaxed)) {
        // True means stopped, and the thread leaves without a last line; false means the interval
        // ran out. The predicate also absorbs spurious wakeups, and the mutex is released while
        // waiting.
        if (monitorWake.wait_for(guard, monitorInterval,
                                 [] { return stopMonitor.load(std::memory_order_relaxed); }))
            return;
        int64_t r = progressReads.load(std::memory_order_relaxed);
        int64_t w = totalMersWritten.load(std::memory_order_relaxed);
        int64_t d = totalMersDropped.load(std::memory_order_relaxed);
        std::string line;
        if (!writingPhase.load(std::memory_order_relaxed)) {
            line = RateReporter::CountingLine(r, r - previousReads);
            previousReads = r;
        } else {
            line = RateReporter::MergingLine(w, d, totalValidMers.load(std::memory_order_relaxed),
                                             merSize.load(std::memory_order_relaxed));
        }
        line += '\n';
        // Printed under monitorLock: a stop that has taken the lock sees no line after it.
        std::fwrite(line.data(), 1, line.size(), monitorOutput);
        std::fflush(monitorOutput);
    }
}

void Program::StopMonitorThread(std::thread& monitorProgress) {
    {
        std::lock_guard<std::mutex> guard(monitorLock);
        // Set under the lock so that the store cannot fall between the monitor's check of the flag
        // and its sleep, where the notification would be lost.
        stopMonitor.store(true, std::memory_order_relaxed);
    }
    monitorWake.notify_all();
    // Joined after the lock is released, since the monitor must take it again to return from its
    // wait.
    if (monitorProgress.joinable()) monitorProgress.join();
}

} // namespace Varnok
