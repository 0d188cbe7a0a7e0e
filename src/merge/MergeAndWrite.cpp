// The merge and write pipeline: the caller's thread fills merge buffers from every sorted store, two sorting
// threads sort them, one writing thread writes them to the count table in fill order.
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "driver/Program.h"
#include "merge/MerBuffer.h"
#include "merge/MerDictionarySource.h"
#include "merge/MerFlushedLowRepSource.h"
#include "merge/MerFlushedSingletonSource.h"
#include "merge/MerSingletonsSource.h"
#include "merge/MergeThreadParams.h"
#include "platform/AbortState.h"
#include "platform/FileLimits.h"

namespace Varnok {

using CommonCode::AbortState;
using MerCollections::MerDictionary;
using MerCollections::SingletonCollection;

namespace {

constexpr int32_t noOfMerBuffers = 6;
constexpr int32_t merBufferSize = 150000;
constexpr int32_t noOfSortingThreads = 2;
// How long a worker waits for an event before it looks at the abort state again.
constexpr std::chrono::milliseconds abortPoll{50};

void Enqueue(MerBufferQueue& queue, MerBuffer* buffer, CommonCode::AutoResetEvent& event) {
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.buffers.push_back(buffer);
    }
    event.Set();
}

// Stops the fill timer on every way out of FillBuffer.
struct TimerScope {
    Stopwatch& timer;
    explicit TimerScope(Stopwatch& timer) : timer(timer) { timer.Start(); }
    ~TimerScope() { timer.Stop(); }
};

bool HasSourcesBeyond(const std::vector<std::unique_ptr<MerSource>>& allMerSources, int32_t partitionNo) {
    for (const auto& source : allMerSources)
        if (source && source->partition > partitionNo) return true;
    return false;
}

} // namespace

int32_t Program::GetFreeMerBuffer(CommonCode::AutoResetEvent& freedEWH,
                                  std::vector<std::unique_ptr<MerBuffer>>& merBuffers) {
    while (!AbortState::Aborting()) {
        for (auto& buffer : merBuffers)
            if (buffer->free.load(std::memory_order_acquire)) {
                buffer->free.store(false, std::memory_order_relaxed);
                return buffer->bufferIdx;
            }
        freedEWH.WaitFor(abortPoll);
    }
    return -1;
}

// The leading source (the first open singleton-kind source, else the first open source) gives a chunk of
// entries ending at `last`; every other open source gives everything up to `last`. So a buffer holds every
// copy of its k-mers, and the next fill starts above `last`. Singleton partitions are taken in ascending
// order; a partition with nothing open is stepped over at once, so that a dictionary or low-repetition
// source leads only when no singleton source is left anywhere (its chunk could otherwise run into the
// range of a later partition, whose k-mers would then reach the file after higher ones).
bool Program::FillBuffer(std::vector<MerSource*>& openMerSources,
                         std::vector<std::unique_ptr<MerSource>>& allMerSources,
                         int32_t& nextSingletonPartitionNo, MerBuffer& merBuffer, uint64_t& endingMer) {
    TimerScope timing(fillBufferTimer);
    merBuffer.activeMers = 0;

    auto countOpenSingletonSources = [&](MerSource*& first) {
        int32_t n = 0;
        first = nullptr;
        for (MerSource* source : openMerSources)
            if (source->singletonKind && source->opened) {
                if (!first) first = source;
                ++n;
            }
        return n;
    };
    MerSource* leading = nullptr;
    int32_t noOpenSingletonSources = countOpenSingletonSources(leading);
    while (noOpenSingletonSources == 0 && HasSourcesBeyond(allMerSources, nextSingletonPartitionNo)) {
        ++nextSingletonPartitionNo;
        for (auto& source : allMerSources)
            if (source && source->closed) source.reset();
        for (auto& source : allMerSources)
            if (source && source->partition == nextSingletonPartitionNo) source->Open();
        openMerSources.clear();
        for (auto& source : allMerSources)
            if (source && source->opened) openMerSources.push_back(source.get());
        noOpenSingletonSources = countOpenSingletonSources(leading);
    }
    if (!leading)
        for (MerSource* source : openMerSources)
            if (source->opened) {
                leading = source;
                break;
            }
    if (!leading) {
        endingMer = ~uint64_t{0};
        return false;
    }

    const int32_t chunk = std::max(merBufferSize / (noOpenSingletonSources + 4), 1);
    int32_t n = 0;
    int32_t capacity = merBuffer.Capacity();
    uint64_t* mers = merBuffer.mers.data();
    uint64_t* counts = merBuffer.counts.data();
    auto append = [&](const MerSource* source) {
        if (n == capacity) {
            merBuffer.Grow();
            capacity = merBuffer.Capacity();
            mers = merBuffer.mers.data();
            counts = merBuffer.counts.data();
        }
        mers[n] = source->lowestMer;
        counts[n] = source->countPair;
        ++n;
    };

    merBuffer.runStarts.clear();
    merBuffer.StartRun(0);
    uint64_t last = leading->lowestMer;
    for (int32_t taken = 0; taken < chunk; ++taken) {
        last = leading->lowestMer;
        append(leading);
        if (!leading->MoveToNextMer()) break;
    }
    while (leading->opened && leading->lowestMer == last) {
        append(leading);
        if (!leading->MoveToNextMer()) break;
    }
    endingMer = last;
    for (MerSource* source : openMerSources) {
        if (source == leading) continue;
        if (source->opened && source->lowestMer <= last) merBuffer.StartRun(n);
        while (source->opened && source->lowestMer <= last) {
            append(source);
            if (!source->MoveToNextMer()) break;
        }
    }
    merBuffer.activeMers = n;
    return true;
}

void Program::SortingThread(SortingThreadParams& threadParams) {
    Stopwatch sorting;
    bool done = false;
    while (!done && !AbortState::Aborting()) {
        threadParams.sortingEWH.WaitFor(abortPoll);
        MerBuffer* buffer = nullptr;
        {
            std::lock_guard<std::mutex> guard(threadParams.buffersToBeSorted.lock);
            auto& queue = threadParams.buffersToBeSorted.buffers;
            if (queue.empty()) continue;
            buffer = queue.front();
            queue.pop_front();
            // One set wakes one waiter; pass the wake on while work is left.
            if (!queue.empty()) threadParams.sortingEWH.Set();
        }
        if (buffer->finishSorter) {
            done = true;
            break;
        }
        sorting.Start();
        buffer->Sort();
        sorting.Stop();
        Enqueue(threadParams.buffersToBeWritten, buffer, threadParams.writingEWH);
    }
    std::lock_guard<std::mutex> guard(threadParams.buffersToBeSorted.lock);
    sortingTime += sorting.Elapsed();
}

void Program::WritingThread(WritingThreadParams& threadParams) {
    std::map<int32_t, MerBuffer*> pendingBuffers;
    std::vector<MerBuffer*> arrived;
    arrived.reserve(noOfMerBuffers + 1);
    Stopwatch writing;
    int32_t nextBufferNo = 0;
    uint64_t previousLastMer = 0;
    bool finished = false;
    while (!finished && !AbortState::Aborting()) {
        threadParams.writingEWH.WaitFor(abortPoll);
        {
            std::lock_guard<std::mutex> guard(threadParams.buffersToBeWritten.lock);
            auto& queue = threadParams.buffersToBeWritten.buffers;
            arrived.assign(queue.begin(), queue.end());
            queue.clear();
        }
        for (MerBuffer* buffer : arrived)
            pendingBuffers.emplace(buffer->bufferNo, buffer);
        for (auto next = pendingBuffers.find(nextBufferNo); next != pendingBuffers.end();
             next = pendingBuffers.find(nextBufferNo)) {
            MerBuffer* buffer = next->second;
            pendingBuffers.erase(next);
            if (buffer->finishWriter) {
                finished = true;
                break;
            }
            if (nextBufferNo > 0 && buffer->activeMers > 0 && buffer->mers[0] <= previousLastMer)
                std::printf(
                    "Warning: merge buffer %d starts at or below the end of the buffer before it; the "
                    "count table is out of order\n",
                    buffer->bufferNo);
            writing.Start();
            WriteBuffer(threadParams.cbtFile, threadParams.minCount, *buffer);
            writing.Stop();
            if (buffer->activeMers > 0) previousLastMer = buffer->mers[buffer->activeMers - 1];
            ++nextBufferNo;
            buffer->free.store(true, std::memory_order_release);
            threadParams.freedEWH.Set();
        }
    }
    writingTime = writing.Elapsed();
}

void Program::MergeAndWrite(int32_t, CommonCode::BinaryWriter& cbtFile, int32_t minCount,
                            std::vector<std::unique_ptr<MerDictionary>>& repeatedMers,
                            std::vector<std::unique_ptr<MerDictionary>>& overflowMers,
                            std::vector<SingletonCollection*>& singletons,
                            std::vector<std::vector<SingletonCollection*>>& deferredSingletons,
                            std::vector<std::vector<std::string>>& singletonFNs,
                            std::vector<std::vector<uint64_t>>& lowestFlushedMer,
                            std::vector<std::vector<uint64_t>>& highestFlushedMer,
                            std::vector<std::vector<int32_t>>& flushedSingletonsCount,
                            std::vector<std::string>& flushedLowRepsFNs,
                            std::vector<uint64_t>& firstFlushedLowRepsMer,
                            std::vector<uint64_t>& lastFlushedLowRepsMer, std::vector<int32_t>&) {
    writingPhase.store(true, std::memory_order_relaxed);
    CommonCode::RaiseOpenFileLimit();

    std::vector<std::unique_ptr<MerSource>> allMerSources;
    std::vector<MerSource*> openMerSources;
    // Partition 0 and the sources spanning every partition take part from the start.
    auto add = [&](std::unique_ptr<MerSource> source) {
        source->sourceNo = static_cast<int32_t>(allMerSources.size());
        if (source->partition <= 0) {
            source->Open();
            if (source->opened) openMerSources.push_back(source.get());
        }
        allMerSources.push_back(std::move(source));
    };
    for (auto& dictionary : repeatedMers)
        if (dictionary) add(std::make_unique<MerDictionarySource>(*dictionary));
    for (auto& dictionary : overflowMers)
        if (dictionary) add(std::make_unique<MerDictionarySource>(*dictionary));
    for (size_t p = 0; p < singletons.size(); ++p)
        if (singletons[p] && singletons[p]->Count() > 0)
            add(std::make_unique<MerSingletonsSource>(singletons[p], static_cast<int32_t>(p)));
    for (size_t p = 0; p < deferredSingletons.size(); ++p)
        for (SingletonCollection* collection : deferredSingletons[p])
            if (collection && collection->Count() > 0)
                add(std::make_unique<MerSingletonsSource>(collection, static_cast<int32_t>(p)));
    for (size_t f = 0; f < flushedLowRepsFNs.size(); ++f)
        add(std::make_unique<MerFlushedLowRepSource>(flushedLowRepsFNs[f], firstFlushedLowRepsMer[f],
                                                     lastFlushedLowRepsMer[f]));
    for (size_t p = 0; p < singletonFNs.size(); ++p)
        for (size_t j = 0; j < singletonFNs[p].size(); ++j)
            add(std::make_unique<MerFlushedSingletonSource>(singletonFNs[p][j], static_cast<int32_t>(p),
                                                            lowestFlushedMer[p][j], highestFlushedMer[p][j],
                                                            flushedSingletonsCount[p][j]));

    MerBufferQueue buffersToBeSorted, buffersToBeWritten;
    std::vector<std::unique_ptr<MerBuffer>> merBuffers;
    for (int32_t i = 0; i < noOfMerBuffers; ++i)
        merBuffers.push_back(std::make_unique<MerBuffer>(i, merBufferSize));
    CommonCode::AutoResetEvent sortingEWH(false), writingEWH(false), freedEWH(true);

    std::vector<SortingThreadParams> sortingParams;
    for (int32_t t = 0; t < noOfSortingThreads; ++t)
        sortingParams.push_back({t, sortingEWH, writingEWH, buffersToBeSorted, buffersToBeWritten});
    WritingThreadParams writingParams{0, writingEWH, buffersToBeWritten, freedEWH, cbtFile, minCount};
    std::vector<std::thread> sorters;
    for (auto& params : sortingParams)
        sorters.emplace_back([&params] { CommonCode::RunGuarded([&] { SortingThread(params); }); });
    std::thread writer([&writingParams] { CommonCode::RunGuarded([&] { WritingThread(writingParams); }); });

    int32_t n = 0;
    CommonCode::RunGuarded([&] {
        int32_t nextSingletonPartitionNo = 0;
        uint64_t endingMer = 0;
        while (true) {
            int32_t idx = GetFreeMerBuffer(freedEWH, merBuffers);
            if (idx < 0) break;
            MerBuffer& buffer = *merBuffers[idx];
            buffer.bufferNo = n;
            if (!FillBuffer(openMerSources, allMerSources, nextSingletonPartitionNo, buffer, endingMer))
                break;
            Enqueue(buffersToBeSorted, &buffer, sortingEWH);
            ++n;
        }
    });

    // The end marker follows the last real buffer through both queues: each sorting thread meets its copy
    // after the buffers ahead of it, and its bufferNo makes the writing thread meet it last.
    MerBuffer endMarker(0, 1);
    endMarker.finishSorter = true;
    endMarker.bufferNo = n;
    for (int32_t t = 0; t < noOfSortingThreads; ++t)
        Enqueue(buffersToBeSorted, &endMarker, sortingEWH);
    for (auto& sorter : sorters)
        sorter.join();
    endMarker.finishWriter = true;
    Enqueue(buffersToBeWritten, &endMarker, writingEWH);
    writer.join();
    AbortState::RethrowIfAborted();
}

} // namespace Varnok
