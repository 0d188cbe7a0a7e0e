/*
 * One thread loops under the mutex, waking about every 2 ms to compare the pool's bytes in use
 * with the high mark, and gives the mutex up while it spills towards the low mark. The destructor
 * sets the stop flag under that mutex, wakes the thread and joins it.
 */
#include "core/BackgroundSpiller.h"

#include <chrono>

namespace MerCollections {

// The thread is the last member, so the marks, the mutex and the flag that Run reads are built
// before it starts.
BackgroundSpiller::BackgroundSpiller(const ChunkPool& pool, std::function<bool()> spillOne,
                                     CommonCode::AbortState& abort, double highShare, double lowShare)
    : pool(pool), spillOne(std::move(spillOne)), abort(abort),
      highBytes(static_cast<int64_t>(static_cast<double>(pool.LimitBytes()) * highShare)),
      lowBytes(static_cast<int64_t>(static_cast<double>(pool.LimitBytes()) * lowShare)),
      thread([this] { Run(); }) {}

BackgroundSpiller::~BackgroundSpiller() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void BackgroundSpiller::Run() {
    CommonCode::RunGuarded(abort, [&] {
        std::unique_lock<std::mutex> guard(lock);
        while (!stopping && !abort.Aborting()) {
            // Polled: the pool's use changes with every chunk, far too often to signal each.
            wake.wait_for(guard, std::chrono::milliseconds(2));
            if (stopping || pool.InUseBytes() <= highBytes) continue;
            guard.unlock();
            // A false from spillOne ends this round early; the next poll tries again.
            while (!abort.Aborting() && pool.InUseBytes() > lowBytes && spillOne()) {
            }
            guard.lock();
        }
    });
}

} // namespace MerCollections
