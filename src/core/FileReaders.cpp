#include "core/FileReaders.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace MerCollections {

struct FileReaders::Slot {
    size_t position = 0; // in files
    std::unique_ptr<CommonCode::BufferedReader> reader;
    // Under the lock: the threads on this file, whether it is open, and whether it has ended (no thread is
    // to join it; the last to leave it closes it).
    int32_t users = 0;
    bool ready = false, ended = false;
    // Given up: the file failed, or a file before it did. Set under the lock, read by the threads on the
    // file under its reader's lock.
    std::atomic<bool> stopped{false};
};

FileReaders::FileReaders(std::vector<size_t> files, int32_t mostOpen, Open open, Started started,
                         Closed closed, const CommonCode::AbortState& abort)
    : files(std::move(files)), mostOpen(std::max(1, mostOpen)), open(std::move(open)),
      started(std::move(started)), closed(std::move(closed)), abort(abort) {}

FileReaders::~FileReaders() = default;

bool FileReaders::MayStart(size_t position) const {
    return position < files.size() && position < failedPosition;
}

bool FileReaders::NextBatch(Cursor& cursor, CommonCode::ReadBatch& batch, int32_t overlap) {
    for (;;) {
        if (cursor.slot == nullptr) {
            std::unique_lock<std::mutex> guard(lock);
            cursor.slot = Join(guard);
            if (cursor.slot == nullptr) return false;
        }
        Slot& slot = *cursor.slot;
        int32_t pieces = 0;
        std::exception_ptr error;
        if (!abort.Aborting() && !slot.stopped.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> guard(slot.reader->readerLock);
            // Stopped while this thread waited: a reader that threw is not asked again.
            if (!slot.stopped.load(std::memory_order_relaxed)) {
                try {
                    pieces = slot.reader->FillBatch(batch, overlap);
                } catch (...) {
                    error = std::current_exception();
                    slot.stopped.store(true, std::memory_order_relaxed);
                }
            }
        }
        if (error) {
            std::lock_guard<std::mutex> guard(lock);
            Fail(slot.position, error);
        }
        if (pieces > 0) return true;
        Leave(cursor.slot);
        cursor.slot = nullptr;
    }
}

FileReaders::Slot* FileReaders::Join(std::unique_lock<std::mutex>& guard) {
    for (;;) {
        if (abort.Aborting()) return nullptr;
        if (MayStart(nextPosition) && static_cast<int32_t>(slots.size()) < mostOpen) return OpenNext(guard);
        // While a file is being opened the threads wait for it, so that they spread over all the files open
        // instead of crowding the first one ready.
        if (opening == 0) {
            Slot* fewest = nullptr;
            for (const auto& slot : slots)
                if (slot->ready && !slot->ended && !slot->stopped.load(std::memory_order_relaxed) &&
                    (fewest == nullptr || slot->users < fewest->users))
                    fewest = slot.get();
            if (fewest != nullptr) {
                ++fewest->users;
                return fewest;
            }
            // Nothing to join and nothing left to start: the files still open are ending.
            if (!MayStart(nextPosition)) return nullptr;
        }
        // A file is being opened, or every slot is taken by files being closed. The timeout is for an abort.
        changed.wait_for(guard, std::chrono::milliseconds(20));
    }
}

FileReaders::Slot* FileReaders::OpenNext(std::unique_lock<std::mutex>& guard) {
    auto owned = std::make_unique<Slot>();
    Slot* slot = owned.get();
    slot->position = nextPosition++;
    slot->users = 1;
    slots.push_back(std::move(owned));
    ++opening;
    const size_t file = files[slot->position];
    std::unique_ptr<CommonCode::BufferedReader> reader;
    std::exception_ptr error;
    try {
        started(file); // under the lock: the files start in their order
    } catch (...) {
        error = std::current_exception();
    }
    guard.unlock();
    if (!error) {
        try {
            reader = open(file);
        } catch (...) {
            error = std::current_exception();
        }
    }
    guard.lock();
    --opening;
    slot->reader = std::move(reader);
    slot->ready = true;
    if (error) {
        slot->stopped.store(true, std::memory_order_relaxed);
        Fail(slot->position, error);
    }
    changed.notify_all();
    return slot;
}

void FileReaders::Leave(Slot* slot) {
    std::unique_lock<std::mutex> guard(lock);
    slot->ended = true;
    if (--slot->users > 0) return;
    // The last thread on the file: no other can join it now, so it is closed outside the lock.
    guard.unlock();
    std::exception_ptr error;
    if (slot->reader) {
        try {
            slot->reader->Close();
        } catch (...) {
            error = std::current_exception();
        }
        if (!error && !slot->stopped.load(std::memory_order_relaxed) && !abort.Aborting())
            closed(files[slot->position], *slot->reader);
        slot->reader.reset();
    }
    guard.lock();
    if (error) Fail(slot->position, error);
    std::erase_if(slots, [slot](const std::unique_ptr<Slot>& s) { return s.get() == slot; });
    changed.notify_all();
}

void FileReaders::Fail(size_t position, std::exception_ptr error) {
    if (position >= failedPosition) return;
    failedPosition = position;
    failure = std::move(error);
    for (const auto& slot : slots)
        if (slot->position > position) slot->stopped.store(true, std::memory_order_relaxed);
}

void FileReaders::RethrowFailure() const {
    if (failure) std::rethrow_exception(failure);
}

} // namespace MerCollections
