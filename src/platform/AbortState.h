#pragma once
#include <atomic>
#include <exception>
#include <mutex>
#include <string>

namespace CommonCode {

// The abort state of one run, shared by all its threads. Thread bodies never let an exception escape: they
// catch, call Record, and return. Every wait and loop of a worker checks Aborting() so that the run winds
// down promptly; the run joins everything, cleans up and rethrows the first error.
class AbortState {
public:
    AbortState() = default;
    AbortState(const AbortState&) = delete;
    AbortState& operator=(const AbortState&) = delete;

    // Records the first error only; later ones are consequences of the first.
    void Record(std::exception_ptr error);
    void RecordMessage(const std::string& message);
    bool Aborting() const { return aborting.load(std::memory_order_relaxed); }
    // Throws the first recorded error (as it was thrown), if any.
    void RethrowIfAborted() const;

private:
    std::atomic<bool> aborting{false};
    mutable std::mutex lock;
    std::exception_ptr firstError;
};

// Runs body, recording any exception in abort instead of letting it escape a thread.
template <class F> void RunGuarded(AbortState& abort, F&& body) noexcept {
    try {
        body();
    } catch (...) {
        abort.Record(std::current_exception());
    }
}

} // namespace CommonCode
