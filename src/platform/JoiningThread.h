#pragma once
#include <functional>
#include <thread>

namespace CommonCode {

// The one owner of an operating-system thread in the code base: the thread sites use WorkerThreads,
// PeriodicThread or BackgroundJob, which are built on this, or (the signal watcher, which waits in sigwait)
// this class itself. The thread runs body once and
// is joined by whoever owns the object: by Join, or at the latest by the destructor (a thread is never
// detached, so nothing it touches can be destroyed under it). body must not throw (an exception escaping it
// ends the process): the primitives above record a body's error in an AbortState instead.
class JoiningThread {
public:
    JoiningThread() = default; // no thread
    // Starts the thread; name (at most 15 characters, or null) is what ps and debuggers show for it.
    // Throws std::system_error when no thread can be started.
    explicit JoiningThread(std::function<void()> body, const char* name = nullptr);
    ~JoiningThread() { Join(); }
    JoiningThread(JoiningThread&&) noexcept = default;
    JoiningThread& operator=(JoiningThread&& other) noexcept; // joins this thread first
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;

    // Waits for the thread to end; does nothing when there is none (or it was joined already).
    void Join() noexcept;
    bool Running() const { return thread.joinable(); }
    // Sends signalNo to this thread only (pthread_kill), to wake it from a signal wait. Returns 0 or the
    // error number; ESRCH when there is no thread.
    int SendSignal(int signalNo) noexcept;

private:
    std::thread thread;
};

} // namespace CommonCode
