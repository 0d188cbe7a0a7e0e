#include "platform/BackgroundJob.h"

#include <utility>

namespace CommonCode {

BackgroundJob::BackgroundJob(std::function<void()> job, const char* name) : job(std::move(job)), name(name) {}

void BackgroundJob::Start() {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping || abort.Aborting()) return;
        requested = true;
    }
    if (!thread.Running()) {
        try {
            thread = JoiningThread([this] { Serve(); }, name);
        } catch (...) {
            std::lock_guard<std::mutex> guard(lock);
            requested = false;
            throw;
        }
    }
    changed.notify_all();
}

void BackgroundJob::Wait() {
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return !requested; });
    }
    abort.RethrowIfAborted();
}

void BackgroundJob::Stop() noexcept {
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return !requested; });
        stopping = true;
    }
    changed.notify_all();
    thread.Join();
}

void BackgroundJob::Serve() noexcept {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return requested || stopping; });
        if (!requested) return;
        guard.unlock();
        RunGuarded(abort, job);
        guard.lock();
        requested = false;
        changed.notify_all();
    }
}

} // namespace CommonCode
