/*
 * Runs one stored job on a lazily started thread, steered by three counters under one lock. Start
 * raises asked, Serve raises finished after each run or skip, and Wait raises waited; the same
 * condition variable wakes both sides, so both wait on predicates.
 */
#include "platform/BackgroundJob.h"

#include <utility>

namespace CommonCode {

BackgroundJob::BackgroundJob(std::function<void()> job, const char* name) : job(std::move(job)), name(name) {}

void BackgroundJob::Start() {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping) return;
        ++asked;
    }
    if (!thread.Running()) {
        try {
            thread = JoiningThread([this] { Serve(); }, name);
        } catch (...) {
            std::lock_guard<std::mutex> guard(lock);
            // Taken back so that a later Wait does not block on a run that no thread will serve.
            --asked;
            throw;
        }
    }
    changed.notify_all();
}

void BackgroundJob::Wait() {
    bool failed = false;
    {
        std::unique_lock<std::mutex> guard(lock);
        if (waited == asked) return;
        changed.wait(guard, [this] { return finished > waited || stopping; });
        if (finished <= waited) {
            // Dropped by Stop: nothing more will come.
            waited = asked;
            return;
        }
        // If run 2 threw, the Waits for runs 0 and 1 pass, and those for 2, 3 and on rethrow;
        // noRun is the largest value, so without a failure this stays false.
        failed = waited >= failedRun;
        ++waited;
    }
    if (failed) abort.RethrowIfAborted();
}

void BackgroundJob::Stop() noexcept {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    thread.Join();
}

void BackgroundJob::Serve() noexcept {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return finished < asked || stopping; });
        if (stopping) return;
        const uint64_t run = finished;
        if (failedRun == noRun) {
            // The job runs unlocked, so the owner can call Start meanwhile.
            guard.unlock();
            bool threw = false;
            try {
                job();
            } catch (...) {
                abort.Record(std::current_exception());
                threw = true;
            }
            guard.lock();
            if (threw) failedRun = run;
        }
        ++finished;
        changed.notify_all();
    }
}

} // namespace CommonCode
