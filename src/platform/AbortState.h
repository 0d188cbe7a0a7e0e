#pragma once
#include <atomic>
#include <exception>
#include <mutex>
#include <string>

namespace CommonCode {

// Run-wide abort state. Thread bodies never let an exception escape: they catch, call Record, and return.
// Every wait and loop of a worker checks Aborting() so that the run winds down promptly; the driver joins
// everything, cleans up and rethrows the first error.
class AbortState {
public:
    // Records the first error only; later ones are consequences of the first.
    static void Record(std::exception_ptr error);
    static void RecordMessage(const std::string& message);
    static bool Aborting() { return aborting.load(std::memory_order_relaxed); }
    // Throws the first recorded error (as it was thrown), if any.
    static void RethrowIfAborted();
    // For tests and for a process that runs several jobs: forget the recorded error.
    static void Reset();

private:
    static inline std::atomic<bool> aborting{false};
    static inline std::mutex lock;
    static inline std::exception_ptr firstError;
};

// Runs body, recording any exception in the abort state instead of letting it escape a thread.
template <class F> void RunGuarded(F&& body) noexcept {
    try {
        body();
    } catch (...) {
        AbortState::Record(std::current_exception());
    }
}

} // namespace CommonCode
