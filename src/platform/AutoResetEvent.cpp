/*
 * Passes a wake-up between threads through a flag under a mutex, which a successful wait clears
 * before returning.
 */
#include "platform/AutoResetEvent.h"

namespace CommonCode {

void AutoResetEvent::Set() {
    {
        std::lock_guard<std::mutex> guard(lock);
        signalled = true;
    }
    changed.notify_one();
}

void AutoResetEvent::Wait() {
    std::unique_lock<std::mutex> guard(lock);
    // The predicate absorbs spurious wake-ups and returns at once if Set came first.
    changed.wait(guard, [this] { return signalled; });
    signalled = false;
}

bool AutoResetEvent::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock);
    if (!changed.wait_for(guard, timeout, [this] { return signalled; })) return false;
    signalled = false;
    return true;
}

} // namespace CommonCode
