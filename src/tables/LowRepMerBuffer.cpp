#include "tables/LowRepMerBuffer.h"

#include <algorithm>

namespace MerCollections {

LowRepMerBuffer::LowRepMerBuffer(int32_t slots, int32_t limit, int32_t bufferNo)
    : keys(static_cast<size_t>(slots)), values(static_cast<size_t>(slots)), limit(limit), bufferNo(bufferNo) {
}

void CulledBuffers::StartCulling(int32_t slots, int32_t limit) {
    filledCulledBuffers.clear();
    currentCulledBuffer = std::make_unique<LowRepMerBuffer>(slots, limit, 1);
    culledBuffer.store(currentCulledBuffer.get(), std::memory_order_release);
}

// Slots are reserved m at a time: a thread culls a batch of entries with one atomic add instead of one per
// entry. A first reservation in a buffer is good below limit; the part of a batch at or beyond it hands the
// buffer over. A thread that has just seen a buffer replaced reserves in the new one and may also take its
// spare slots (up to the array length), since the new buffer can already have filled while it waited. Every
// reservation is checked against its bound, and what does not fit goes round again.
void CulledBuffers::Cull(LowRepMerBuffer*& buf, const uint64_t* keys, const CountPair* values, int32_t m) {
    int32_t bound = buf->limit;
    while (m > 0) {
        const int32_t j = buf->idx.fetch_add(m, std::memory_order_relaxed);
        const int32_t fit = std::clamp(bound - j, 0, m);
        std::copy_n(keys, fit, buf->keys.data() + j);
        std::copy_n(values, fit, buf->values.data() + j);
        keys += fit;
        values += fit;
        m -= fit;
        if (m == 0) return;
        HandOver(buf);
        buf = culledBuffer.load(std::memory_order_acquire);
        bound = static_cast<int32_t>(buf->keys.size());
    }
}

void CulledBuffers::HandOver(LowRepMerBuffer* full) {
    std::lock_guard<std::mutex> guard(culledLock);
    if (!full->bufferActive.load(std::memory_order_relaxed)) return; // another thread has replaced it
    full->bufferActive.store(false, std::memory_order_relaxed);
    auto next = std::make_unique<LowRepMerBuffer>(static_cast<int32_t>(full->keys.size()), full->limit,
                                                  full->bufferNo + 1);
    filledCulledBuffers.push_back(std::move(currentCulledBuffer));
    currentCulledBuffer = std::move(next);
    culledBuffer.store(currentCulledBuffer.get(), std::memory_order_release);
}

} // namespace MerCollections
