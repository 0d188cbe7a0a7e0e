#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/AbortState.h"
#include "platform/JoiningThread.h"

namespace CommonCode {

// One step of a two-stage pipeline: a job that runs on a thread of its own while its owner works on the
// job's previous result (a reader decompressing or filling the next block while the current one is parsed).
// The owner starts one run of the job at a time and waits for it before it uses what the job wrote, or
// starts it again: whatever the job writes before it returns is visible to the owner once Wait returns,
// and whatever the owner wrote before Start is visible to the job (both hand-overs go through the lock).
// The job is fixed at construction; its inputs and outputs are members of the owner, touched by one side at
// a time. The thread is started by the first Start, so an owner that never needs it costs none. An
// exception thrown by the job is recorded in the job's abort state: Wait rethrows it (and every Wait after
// it), and Start does nothing more. Not safe for several owners at once.
class BackgroundJob {
public:
    explicit BackgroundJob(std::function<void()> job, const char* name = nullptr);
    ~BackgroundJob() { Stop(); }
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Starts one run of the job. Precondition: no run in flight (Wait has returned or thrown since the
    // last Start). Throws std::system_error when the thread cannot be started.
    void Start();
    // Waits for the run in flight, if any, to return; rethrows the job's error.
    void Wait();
    // Waits for the run in flight without rethrowing its error, and ends and joins the thread; a Start
    // after it does nothing. The owner asks a long run to give up by its own means first, if it must.
    void Stop() noexcept;

private:
    void Serve() noexcept;

    const std::function<void()> job;
    const char* name;
    AbortState abort;
    std::mutex lock;
    std::condition_variable changed;
    bool requested = false; // guarded by lock: a run is asked for and has not yet returned
    bool stopping = false;  // guarded by lock
    JoiningThread thread;   // last: joined before the members it uses go
};

} // namespace CommonCode
