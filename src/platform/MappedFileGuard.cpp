#include "platform/MappedFileGuard.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace CommonCode {

namespace {

// A guarded range [begin, end); begin 0 when the slot is free. Written under slotsLock, read by the
// handler, which runs on the faulting thread: the range is published (release) after it is set and
// cleared before the mapping goes, so the handler never acts on a range that is not mapped.
struct Slot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> shrunk{false};
};
constexpr size_t noSlots = 64;
std::array<Slot, noSlots> slots;
std::mutex slotsLock;
uintptr_t pageSize = 4096;
bool installed = false; // guarded by slotsLock

void OnBusError(int signalNo, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_relaxed)) continue;
        void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
        if (::mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            break;
        slot.shrunk.store(true, std::memory_order_relaxed);
        return;
    }
    // Not a guarded mapping: the default action, taken when the faulting access runs again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNo, &fallback, nullptr);
}

} // namespace

MappedFileGuard::MappedFileGuard(const void* begin, size_t length) {
    std::lock_guard<std::mutex> guard(slotsLock);
    if (!installed) {
        pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        installed = ::sigaction(SIGBUS, &action, nullptr) == 0;
        if (!installed) return;
    }
    for (size_t s = 0; s < noSlots; ++s) {
        if (slots[s].begin.load(std::memory_order_relaxed) != 0) continue;
        slots[s].shrunk.store(false, std::memory_order_relaxed);
        slots[s].end.store(reinterpret_cast<uintptr_t>(begin) + length, std::memory_order_relaxed);
        slots[s].begin.store(reinterpret_cast<uintptr_t>(begin), std::memory_order_release);
        slot = static_cast<int>(s);
        return;
    }
}

MappedFileGuard::~MappedFileGuard() {
    if (slot < 0) return;
    std::lock_guard<std::mutex> guard(slotsLock);
    slots[static_cast<size_t>(slot)].begin.store(0, std::memory_order_release);
}

bool MappedFileGuard::Shrunk() const {
    return slot >= 0 && slots[static_cast<size_t>(slot)].shrunk.load(std::memory_order_relaxed);
}

} // namespace CommonCode
