#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/AbortState.h"
#include "platform/PeriodicThread.h"
#include "varnok/CountTypes.h"

namespace Varnok {

// The progress monitor of one run: from construction until Stop, one line per interval to the observer,
// built from the run's counters (the reads taken while binning, then the bins counted, then the buckets
// written), and, when the observer asks for it, a status snapshot once per its status interval.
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

    // One wake-up of the monitor's thread: the status and the line that are due; returns when the next is.
    Clock::time_point Tick(Clock::time_point now);
    std::string Line(int64_t& previousReads) const;
    ProgressStatus Status(Clock::time_point now);

    const RunCounters& counters;
    const int32_t merSize;
    const std::chrono::milliseconds interval;
    ProgressObserver* observer;
    // The monitor's memory, touched by its thread only (and before it starts).
    std::chrono::milliseconds statusInterval{0};
    Clock::time_point started, lastStatus, writingStarted, nextLine, nextStatus;
    int64_t lastReads = 0, lastBases = 0, previousReads = 0;
    double readsPerSecond = 0, basesPerSecond = 0;
    bool writing = false;
    // The monitor's thread records a failure of its own here and ends; the run goes on without it.
    CommonCode::AbortState ownAbort;
    std::optional<CommonCode::PeriodicThread> thread; // last: stopped before the members it uses go
};

} // namespace Varnok
