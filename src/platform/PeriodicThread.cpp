#include "platform/PeriodicThread.h"

#include <utility>

namespace CommonCode {

PeriodicThread::PeriodicThread(Clock::time_point first, AbortState& abort, Tick tick, const char* name)
    : abort(abort), tick(std::move(tick)), thread([this, first] { Run(first); }, name) {}

PeriodicThread::PeriodicThread(Clock::duration interval, AbortState& abort, std::function<void()> tick,
                               const char* name)
    : PeriodicThread(
          Clock::now() + interval, abort,
          [interval, tick = std::move(tick)](Clock::time_point) {
              tick();
              return Clock::now() + interval;
          },
          name) {}

void PeriodicThread::Stop() noexcept {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    thread.Join();
}

void PeriodicThread::Run(Clock::time_point first) noexcept {
    RunGuarded(abort, [&] {
        Clock::time_point next = first;
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            const auto stopped = [this] { return stopping; };
            // A wait until time_point::max() would overflow the conversion to the system clock.
            if (next == Clock::time_point::max())
                wake.wait(guard, stopped);
            else
                wake.wait_until(guard, next, stopped);
            if (stopping || abort.Aborting()) return;
            // The call runs without the lock, so that Stop never waits for the lock behind a long call.
            guard.unlock();
            next = tick(Clock::now());
            guard.lock();
        }
    });
}

} // namespace CommonCode
