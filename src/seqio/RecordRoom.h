#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace CommonCode {

// The memory that the FASTQ readers of one run may grow their buffers into for records longer than a
// buffer half, beyond their own share: one reader at a time holds it (the first to need it, until it is
// closed), so that files read side by side never hold it twice over; another reader that needs it waits
// for it. A reader holding it keeps reading (its threads stay on it until it ends), so the wait ends. A
// record that needs more than the room stops the run: budgetFor names the budget whose room holds it.
class RecordRoom {
public:
    RecordRoom(int64_t bytes, std::function<int64_t(int64_t bytes)> budgetFor)
        : bytes(bytes), budgetFor(std::move(budgetFor)) {}
    RecordRoom(const RecordRoom&) = delete;
    RecordRoom& operator=(const RecordRoom&) = delete;

    int64_t Bytes() const { return bytes; }
    // The budget whose room holds needed bytes.
    int64_t BudgetFor(int64_t needed) const { return budgetFor(needed); }
    // Waits until holder holds the room (at once when it does, or no other does); false when stop is set
    // first.
    bool Take(const void* holder, const std::atomic<bool>& stop);
    // The room is free again, when holder holds it.
    void Give(const void* holder);

private:
    const int64_t bytes;
    const std::function<int64_t(int64_t)> budgetFor;
    std::mutex lock;
    std::condition_variable freed;
    const void* heldBy = nullptr;
};

} // namespace CommonCode
