#pragma once
#include <cstdint>
#include <deque>
#include <mutex>

#include "merge/CountTableFile.h"
#include "merge/MerBuffer.h"
#include "merge/MergeCounters.h"
#include "platform/AbortState.h"
#include "platform/AutoResetEvent.h"

namespace Varnok {

// A FIFO of merge buffers guarded by its own lock; held only to put or take, never while sorting or writing.
struct MerBufferQueue {
    std::mutex lock;
    std::deque<MerBuffer*> buffers;
};

// Parameter object of one of the two sorting threads; the events and queues are shared by the whole merge.
struct SortingThreadParams {
    int32_t threadNumber;
    CommonCode::AutoResetEvent& sortingEWH;
    CommonCode::AutoResetEvent& writingEWH;
    MerBufferQueue& buffersToBeSorted;
    MerBufferQueue& buffersToBeWritten;
    MergeCounters& counters; // sortingTime, added under buffersToBeSorted.lock
    const CommonCode::AbortState& abort;
};

// Parameter object of the writing thread.
struct WritingThreadParams {
    int32_t threadNumber;
    CommonCode::AutoResetEvent& writingEWH;
    MerBufferQueue& buffersToBeWritten;
    CommonCode::AutoResetEvent& freedEWH;
    CountSink& sink;
    int32_t minCount;
    MergeCounters& counters;
    const CommonCode::AbortState& abort;
};

} // namespace Varnok
