#pragma once
#include <chrono>

namespace CommonCode {

// A stopwatch on the steady clock, accumulating across Start/Stop pairs.
class Stopwatch {
public:
    void Start() {
        if (!running) {
            started = std::chrono::steady_clock::now();
            running = true;
        }
    }
    void Stop() {
        if (running) {
            elapsed += std::chrono::steady_clock::now() - started;
            running = false;
        }
    }
    std::chrono::steady_clock::duration Elapsed() const {
        auto e = elapsed;
        if (running) e += std::chrono::steady_clock::now() - started;
        return e;
    }
    double ElapsedSeconds() const { return std::chrono::duration<double>(Elapsed()).count(); }

private:
    std::chrono::steady_clock::time_point started{};
    std::chrono::steady_clock::duration elapsed{};
    bool running = false;
};

// Runs the stopwatch for the lifetime of the scope, whichever way it is left.
class StopwatchScope {
public:
    explicit StopwatchScope(Stopwatch& watch) : watch(watch) { watch.Start(); }
    ~StopwatchScope() { watch.Stop(); }
    StopwatchScope(const StopwatchScope&) = delete;
    StopwatchScope& operator=(const StopwatchScope&) = delete;

private:
    Stopwatch& watch;
};

} // namespace CommonCode
