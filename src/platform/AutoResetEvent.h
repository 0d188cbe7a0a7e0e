#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace CommonCode {

// An auto-reset event: Set while nobody waits stays pending until the next Wait; several Sets before one
// Wait wake that waiter once; a Wait that returns consumes the signal.
class AutoResetEvent {
public:
    explicit AutoResetEvent(bool initiallySet = false) : signalled(initiallySet) {}
    void Set();
    void Wait();
    // Returns true when signalled, false when the timeout passed first.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    std::mutex lock;
    std::condition_variable changed;
    bool signalled;
};

} // namespace CommonCode
