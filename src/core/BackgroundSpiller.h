#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/ChunkPool.h"
#include "platform/AbortState.h"

namespace MerCollections {

// Keeps the pool from filling while the threads bin and count: once more than highShare of its bytes are
// in use, its own thread spills (through spillOne, the pool's spiller) until fewer than lowShare are, so
// that the writes to the spill file overlap the work instead of stopping a thread that needs a chunk. A
// thread that finds the pool full still spills for itself. Stops with the object; a failure is recorded
// in abort.
class BackgroundSpiller {
public:
    BackgroundSpiller(const ChunkPool& pool, std::function<bool()> spillOne, CommonCode::AbortState& abort,
                      double highShare = 0.97, double lowShare = 0.94);
    ~BackgroundSpiller();
    BackgroundSpiller(const BackgroundSpiller&) = delete;
    BackgroundSpiller& operator=(const BackgroundSpiller&) = delete;

private:
    void Run();

    const ChunkPool& pool;
    const std::function<bool()> spillOne;
    CommonCode::AbortState& abort;
    const int64_t highBytes, lowBytes;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

} // namespace MerCollections
