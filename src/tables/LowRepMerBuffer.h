#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace MerCollections {

// A buffer of entries culled from the dictionaries during one low-repetition flush, shared by all partitions.
class LowRepMerBuffer {
public:
    LowRepMerBuffer(int32_t slots, int32_t limit, int32_t bufferNo);
    std::vector<uint64_t> keys;
    std::vector<int64_t> values;
    std::atomic<int32_t> idx{0}; // next slot to reserve; can pass limit
    int32_t limit;
    std::atomic<bool> bufferActive{true};
    int32_t bufferNo;
};

// The culled-buffer state of a low-repetition flush. MerTables derives from it, so Reduce can be given the
// tables themselves (or, in tests, this state alone).
class CulledBuffers {
public:
    std::atomic<LowRepMerBuffer*> culledBuffer{nullptr}; // the buffer being filled; owned below
    std::mutex culledLock;                              // guards replacing culledBuffer
    std::vector<std::unique_ptr<LowRepMerBuffer>> filledCulledBuffers; // handed over, in order
    std::unique_ptr<LowRepMerBuffer> currentCulledBuffer;             // owns *culledBuffer
};

} // namespace MerCollections
