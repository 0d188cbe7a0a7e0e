#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/AbortState.h"
#include "platform/JoiningThread.h"

namespace CommonCode {

// A background thread that runs a callable on a schedule until it is stopped: from construction until
// Stop (or the destructor), which wakes it from its wait at once rather than at its next time, waits for
// a call in progress to return and joins the thread; no call starts after Stop returns. An exception thrown
// by the callable is recorded in abort and ends the thread, and the thread also ends once abort is set by
// anyone (it is checked after every wait); the owner rethrows from abort as it does for its other threads.
class PeriodicThread {
public:
    using Clock = std::chrono::steady_clock;
    // Calls tick(now) first at the time first and then at the time each call returns
    // (Clock::time_point::max() for none: the thread then only waits for the stop).
    using Tick = std::function<Clock::time_point(Clock::time_point now)>;

    PeriodicThread(Clock::time_point first, AbortState& abort, Tick tick, const char* name = nullptr);
    // Calls tick() every interval, the first an interval after construction; each interval is counted from
    // the end of the call before, so a slow call delays the ones after it rather than crowding them.
    PeriodicThread(Clock::duration interval, AbortState& abort, std::function<void()> tick,
                   const char* name = nullptr);
    ~PeriodicThread() { Stop(); }
    PeriodicThread(const PeriodicThread&) = delete;
    PeriodicThread& operator=(const PeriodicThread&) = delete;

    void Stop() noexcept;

private:
    void Run(Clock::time_point first) noexcept;

    AbortState& abort;
    const Tick tick;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false; // guarded by lock
    JoiningThread thread;  // last: started once everything it uses is built, joined before it goes
};

} // namespace CommonCode
