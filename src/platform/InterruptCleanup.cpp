#include "platform/InterruptCleanup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/VarnokError.h"

namespace CommonCode {

namespace {
std::mutex registryLock;
struct Registered {
    std::string path;
    bool onlyIfEmpty; // a directory removed only when empty (one the run made for its outputs)
    bool operator==(const std::string& other) const { return path == other; }
};
std::vector<Registered> registered; // guarded by registryLock; removed last first
std::atomic<bool> stopping{false};
std::atomic<bool> stopTaken{false}; // the watcher has taken a signal and is about to remove and exit
bool committed = false;             // guarded by registryLock: the run's outputs are in place
std::atomic<int> noIgnoredStops{0};

// The stop signals (SIGHUP: the terminal or the login session went away) whose disposition is not
// SIG_IGN: an ignore inherited from the parent is the user's choice (nohup, a background job) and is kept.
sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNo : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        if (::sigaction(signalNo, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
        sigaddset(&set, signalNo);
    }
    return set;
}

// A signal of set to wake the watcher with, or 0 when set is empty.
int WakeSignal(const sigset_t& set) {
    for (const int signalNo : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&set, signalNo) == 1) return signalNo;
    return 0;
}

const char* SignalName(int signalNo) {
    return signalNo == SIGINT ? "SIGINT" : signalNo == SIGTERM ? "SIGTERM" : "SIGHUP";
}
} // namespace

InterruptCleanup::InterruptCleanup(std::string programName)
    : programName(std::move(programName)), watched(WatchedSignals()) {
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    stopping.store(false, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(registryLock);
        committed = false;
    }
    // Every stop signal ignored: nothing can stop the run but SIGKILL, so there is nothing to watch.
    if (WakeSignal(watched) != 0) watcher = JoiningThread([this] { Watch(); }, "signals");
}

InterruptCleanup::~InterruptCleanup() {
    const sigset_t set = watched;
    if (watcher.Running()) {
        // Release ordering: the watcher must see stopping before it takes the wake-up signal as a stop.
        stopping.store(true, std::memory_order_release);
        watcher.SendSignal(WakeSignal(set));
        watcher.Join();
    }
    // A stop that came while the watcher was ending is still pending (the watcher may have taken the
    // wake-up signal instead): unblocked, it would kill the process by its default action after the run
    // is over, its outputs committed or its failure already on its way. It is taken and dropped here.
    const timespec noWait{0, 0};
    while (sigtimedwait(&set, nullptr, &noWait) > 0) {
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void InterruptCleanup::Watch() {
    const sigset_t set = watched;
    int signalNo = 0;
    for (;;) {
        while (sigwait(&set, &signalNo) != 0) {
        }
        if (stopping.load(std::memory_order_acquire)) return;
        // Relaxed: a renaming thread that still reads false renames everything before this thread gets the
        // lock, which keeps the outputs all new rather than all earlier; either way never a mixture.
        stopTaken.store(true, std::memory_order_relaxed);
        // Held until the process ends, so that no registered file can be created after the removal.
        registryLock.lock();
        if (!TakeStop()) {
            registryLock.unlock();
            continue;
        }
        break;
    }
    for (auto it = registered.rbegin(); it != registered.rend(); ++it)
        if (it->onlyIfEmpty)
            ::rmdir(it->path.c_str());
        else
            RemovePath(it->path);
    std::fprintf(stderr, "%s: stopped by %s; temporary files removed\n", programName.c_str(),
                 SignalName(signalNo));
    std::fflush(stderr);
    ::_exit(128 + signalNo);
}

bool InterruptCleanup::TakeStop() {
    if (!committed) return true;
    stopTaken.store(false, std::memory_order_relaxed);
    noIgnoredStops.fetch_add(1, std::memory_order_relaxed);
    return false;
}

std::string InterruptCleanup::CreateRegistered(const std::function<std::string()>& create) {
    std::lock_guard<std::mutex> guard(registryLock);
    std::string path = create();
    registered.push_back({path, false});
    return path;
}

int InterruptCleanup::CreateRegisteredDirectory(const std::string& path) {
    std::lock_guard<std::mutex> guard(registryLock);
    if (::mkdir(path.c_str(), 0777) != 0) return errno;
    registered.push_back({path, true});
    return 0;
}

bool InterruptCleanup::Committed() {
    std::lock_guard<std::mutex> guard(registryLock);
    return committed;
}

int InterruptCleanup::NoOfIgnoredStops() {
    return noIgnoredStops.load(std::memory_order_relaxed);
}

void InterruptCleanup::Unregister(const std::string& path) {
    std::lock_guard<std::mutex> guard(registryLock);
    auto it = std::find(registered.begin(), registered.end(), path);
    if (it != registered.end()) registered.erase(it);
}

void InterruptCleanup::RenameRegistered(const std::vector<std::pair<std::string, std::string>>& renames,
                                        const std::function<void(size_t)>& afterEach) {
    std::unique_lock<std::mutex> guard(registryLock);
    if (stopTaken.load(std::memory_order_relaxed)) {
        // A stop came before the first rename: leave every earlier output as it was and let the watcher
        // remove the new ones and end the process.
        guard.unlock();
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    for (size_t r = 0; r < renames.size(); ++r) {
        const auto& [from, to] = renames[r];
        if (::rename(from.c_str(), to.c_str()) != 0)
            throw VarnokError(to + ": cannot rename " + from + " into place: " + std::strerror(errno));
        auto it = std::find(registered.begin(), registered.end(), from);
        if (it != registered.end()) registered.erase(it);
        if (afterEach) afterEach(r + 1);
    }
    committed = true;
}

void InterruptCleanup::RemovePath(const std::string& path) noexcept {
    namespace fs = std::filesystem;
    // Threads that are still writing may add a file between the listing and the final rmdir; once the
    // directory itself is gone nothing more can be created in it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code error;
        fs::remove_all(path, error);
        if (!fs::exists(fs::symlink_status(path, error))) return;
    }
}

} // namespace CommonCode
