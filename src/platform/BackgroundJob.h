#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

#include "platform/AbortState.h"
#include "platform/JoiningThread.h"

namespace CommonCode {

// A producer stage of a pipeline: a fixed job that runs on a thread of its own, beside its owner (a reader
// decompressing or filling the next block while the current one is parsed). Each Start asks for one more
// run; the runs happen one after another, in order, on the job's thread, and each Wait waits for the oldest
// run not yet waited for. The job's inputs and outputs are members of the owner, each touched by one side
// at a time: whatever the owner wrote before a Start is visible to the runs it asks for, and whatever a run
// wrote is visible to the owner once the Wait for it returns (both hand-overs go through the lock). The
// thread is started by the first Start, so an owner that never needs it costs none; it is joined by Stop
// or the destructor. A run that throws records the exception in the job's abort state, and the runs after
// it are skipped: the Waits for the runs before it return as usual, and the Wait for it and every later
// one rethrow it. Not safe for several owners at once.
class BackgroundJob {
public:
    explicit BackgroundJob(std::function<void()> job, const char* name = nullptr);
    ~BackgroundJob() { Stop(); }
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Asks for one more run (none after Stop). Throws std::system_error when the thread cannot be started.
    void Start();
    // Waits for the oldest run not yet waited for to return; rethrows the job's error when that run threw
    // or was skipped after one that did. Returns at once when every run asked for has been waited for, or
    // was dropped by Stop.
    void Wait();
    // Waits for the run under way, if any, drops the runs not begun, and ends and joins the thread; never
    // throws. The owner asks a long run to give up by its own means first, if it must.
    void Stop() noexcept;

private:
    static constexpr uint64_t noRun = std::numeric_limits<uint64_t>::max();
    void Serve() noexcept;

    const std::function<void()> job;
    const char* name;
    AbortState abort;
    std::mutex lock;
    std::condition_variable changed;
    // Guarded by lock. Runs are numbered from 0 in the order asked for; finished counts those that returned
    // or were skipped, so run `finished` is the one under way or next.
    uint64_t asked = 0, finished = 0;
    uint64_t failedRun = noRun; // the run that threw
    bool stopping = false;
    uint64_t waited = 0;  // the owner's: runs waited for
    JoiningThread thread; // last: joined before the members it uses go
};

} // namespace CommonCode
