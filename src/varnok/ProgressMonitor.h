#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "varnok/Counter.h"
#include "core/RunCounters.h"

namespace Varnok {

// The progress monitor of one run: from construction until Stop, one line per interval to the observer,
// built from the run's counters (the counting line until the merge starts, then the merging line), and,
// when the observer asks for it, a status snapshot once per its status interval.
class ProgressMonitor {
public:
    // Starts no thread when observer is null.
    ProgressMonitor(const RunCounters& counters, int32_t merSize, std::chrono::milliseconds interval,
                    ProgressObserver* observer);
    ~ProgressMonitor() { Stop(); }
    ProgressMonitor(const ProgressMonitor&) = delete;
    ProgressMonitor& operator=(const ProgressMonitor&) = delete;

    // Stops and joins the monitor at once (it does not finish its wait); no line follows its return.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;

    void Run();
    std::string Line(int64_t& previousReads, int64_t& previousMerged) const;
    ProgressStatus Status(Clock::time_point now);

    const RunCounters& counters;
    const int32_t merSize;
    const std::chrono::milliseconds interval;
    ProgressObserver* observer;
    std::mutex lock; // held while a line is handed on, so that a stop sees no line after it
    std::condition_variable wake;
    bool stopping = false;
    // The status display's memory, touched by the monitor's thread only.
    Clock::time_point started, lastStatus, mergeStarted;
    int64_t lastReads = 0, lastBases = 0, mergedBefore = 0;
    double readsPerSecond = 0, basesPerSecond = 0;
    bool merging = false;
    std::thread thread;
};

} // namespace Varnok
