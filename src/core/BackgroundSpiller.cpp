/*
 * Every 2 ms a thread compares the pool's use with two byte marks, fixed at construction from the
 * pool's limit.
 */
#include "core/BackgroundSpiller.h"

#include <chrono>

namespace MerCollections {

// Polled: the pool's use changes with every chunk, far too often to signal each.
BackgroundSpiller::BackgroundSpiller(const ChunkPool& pool, std::function<bool()> spillOne,
                                     CommonCode::AbortState& abort, double highShare, double lowShare)
    : pool(pool), spillOne(std::move(spillOne)), abort(abort),
      highBytes(static_cast<int64_t>(static_cast<double>(pool.LimitBytes()) * highShare)),
      lowBytes(static_cast<int64_t>(static_cast<double>(pool.LimitBytes()) * lowShare)),
      thread(
          std::chrono::milliseconds(2), abort, [this] { SpillIfHigh(); }, "spiller") {}

void BackgroundSpiller::SpillIfHigh() {
    // With a limit of 1000 bytes and the default shares, 960 in use starts nothing, 971 spills
    // down to 940 or less.
    if (pool.InUseBytes() <= highBytes) return;
    // A false from spillOne ends the round instead of spinning; the next poll starts again from
    // the high mark.
    while (!abort.Aborting() && pool.InUseBytes() > lowBytes && spillOne()) {
    }
}

} // namespace MerCollections
