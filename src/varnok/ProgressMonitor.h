#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "varnok/Counter.h"
#include "varnok/RunCounters.h"

namespace Varnok {

// The progress monitor of one run: from construction until Stop, one line per interval to the observer,
// built from the run's counters (the counting line until the merge starts, then the merging line).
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
    void Run();

    const RunCounters& counters;
    const int32_t merSize;
    const std::chrono::milliseconds interval;
    ProgressObserver* observer;
    std::mutex lock; // held while a line is handed on, so that a stop sees no line after it
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

} // namespace Varnok
