#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kmer/CountPair.h"
#include "platform/BigArray.h"

namespace MerCollections {

using CommonCode::CountPair;

// A buffer of entries culled from the dictionaries during one low-repetition flush, shared by all partitions.
// Reservations below limit fill it; the first reservation at or above limit hands it over. The slots from
// limit to keys.size() - 1 take entries of threads whose reservation in a fresh buffer found it already full
// again; slots no entry reached stay k-mer 0 with count pair 0.
class LowRepMerBuffer {
public:
    LowRepMerBuffer(int32_t slots, int32_t limit, int32_t bufferNo);
    CommonCode::BigArray<uint64_t> keys;
    CommonCode::BigArray<CountPair> values;
    std::atomic<int32_t> idx{0}; // next slot to reserve; can pass limit
    int32_t limit;
    std::atomic<bool> bufferActive{true};
    int32_t bufferNo;
};

// The culled-buffer state of a low-repetition flush, shared by the dictionaries that Reduce at once
// (MerTables keeps one; tests use one alone).
class CulledBuffers {
public:
    std::atomic<LowRepMerBuffer*> culledBuffer{nullptr};               // the buffer being filled; owned below
    std::mutex culledLock;                                             // guards replacing culledBuffer
    std::vector<std::unique_ptr<LowRepMerBuffer>> filledCulledBuffers; // handed over, in order
    std::unique_ptr<LowRepMerBuffer> currentCulledBuffer;              // owns *culledBuffer

    // Starts a flush with one empty buffer (bufferNo 1) of `slots` slots filling up to `limit`.
    void StartCulling(int32_t slots, int32_t limit);
    // Stores m culled entries in buf (the caller's view of the current buffer) or, where it is full, in its
    // replacements; buf is updated to the buffer that took the last entry. Safe from several threads at once.
    void Cull(LowRepMerBuffer*& buf, const uint64_t* keys, const CountPair* values, int32_t m);

private:
    void HandOver(LowRepMerBuffer* full);
};

} // namespace MerCollections
