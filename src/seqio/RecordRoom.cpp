/*
 * Hands one room between holders, told apart by address under a mutex: Take waits while another
 * has it, Give wakes the waiters.
 */
#include "seqio/RecordRoom.h"

#include <chrono>

namespace CommonCode {

bool RecordRoom::Take(const void* holder, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> guard(lock);
    // The timeout is for stop, which nobody signals.
    while (heldBy != nullptr && heldBy != holder) {
        // Looked at only while another holder has the room: a free room is granted even when stop
        // is set.
        if (stop.load(std::memory_order_relaxed)) return false;
        freed.wait_for(guard, std::chrono::milliseconds(20));
    }
    heldBy = holder;
    return true;
}

void RecordRoom::Give(const void* holder) {
    std::lock_guard<std::mutex> guard(lock);
    if (heldBy != holder) return;
    // Takes are not counted, so one Give undoes several by the same holder.
    heldBy = nullptr;
    freed.notify_all();
}

} // namespace CommonCode
