#include "platform/InterruptCleanup.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace CommonCode {

namespace {
std::mutex registryLock;
std::vector<std::string> registered; // guarded by registryLock
std::atomic<bool> stopping{false};

sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP); // the terminal or the login session went away
    return set;
}
} // namespace

InterruptCleanup::InterruptCleanup() {
    sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    stopping.store(false, std::memory_order_relaxed);
    watcher = std::thread([this] { Watch(); });
}

InterruptCleanup::~InterruptCleanup() {
    // Release ordering: the watcher must see stopping before it takes the wake-up signal as a stop.
    stopping.store(true, std::memory_order_release);
    pthread_kill(watcher.native_handle(), SIGINT);
    watcher.join();
    sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void InterruptCleanup::Watch() {
    sigset_t set = WatchedSignals();
    int signalNo = 0;
    while (sigwait(&set, &signalNo) != 0) {
    }
    if (stopping.load(std::memory_order_acquire)) return;
    // Held until the process ends, so that no registered file can be created after the removal.
    registryLock.lock();
    for (const auto& path : registered)
        RemovePath(path);
    std::fprintf(stderr, "varnok: stopped by %s; temporary files removed\n",
                 signalNo == SIGINT    ? "SIGINT"
                 : signalNo == SIGTERM ? "SIGTERM"
                                       : "SIGHUP");
    std::fflush(stderr);
    ::_exit(128 + signalNo);
}

std::string InterruptCleanup::CreateRegistered(const std::function<std::string()>& create) {
    std::lock_guard<std::mutex> guard(registryLock);
    std::string path = create();
    registered.push_back(path);
    return path;
}

void InterruptCleanup::Unregister(const std::string& path) {
    std::lock_guard<std::mutex> guard(registryLock);
    auto it = std::find(registered.begin(), registered.end(), path);
    if (it != registered.end()) registered.erase(it);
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
