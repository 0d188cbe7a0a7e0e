#pragma once
#include <functional>

#include "core/ChunkPool.h"
#include "platform/AbortState.h"
#include "platform/PeriodicThread.h"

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
    BackgroundSpiller(const BackgroundSpiller&) = delete;
    BackgroundSpiller& operator=(const BackgroundSpiller&) = delete;

private:
    void SpillIfHigh();

    const ChunkPool& pool;
    const std::function<bool()> spillOne;
    CommonCode::AbortState& abort;
    const int64_t highBytes, lowBytes;
    CommonCode::PeriodicThread thread; // last: stopped and joined before the members it uses go
};

} // namespace MerCollections
