// The merge and write pipeline: the caller's thread fills merge buffers from every sorted store, two sorting
// threads sort them, one writing thread hands them to the sink in fill order.
#include "merge/MergeAndWrite.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "merge/MerDictionarySource.h"
#include "merge/MerFlushedLowRepSource.h"
#include "merge/MerFlushedSingletonSource.h"
#include "merge/MerSingletonsSource.h"
#include "merge/WriteBuffer.h"
#include "platform/FileLimits.h"
#include "platform/VarnokError.h"

namespace Varnok {

using CommonCode::AbortState;
using MerCollections::MergeInputs;
using MerCollections::TemporaryRun;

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

bool HasSourcesBeyond(const std::vector<std::unique_ptr<MerSource>>& allMerSources, int32_t partitionNo) {
    for (const auto& source : allMerSources)
        if (source && source->partition > partitionNo) return true;
    return false;
}

} // namespace

int32_t MergePipeline::GetFreeMerBuffer(CommonCode::AutoResetEvent& freedEWH,
                                        std::vector<std::unique_ptr<MerBuffer>>& merBuffers,
                                        const AbortState& abort) {
    while (!abort.Aborting()) {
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
bool MergePipeline::FillBuffer(std::vector<MerSource*>& openMerSources,
                               std::vector<std::unique_ptr<MerSource>>& allMerSources,
                               int32_t& nextSingletonPartitionNo, MerBuffer& merBuffer, uint64_t& endingMer) {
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

void MergePipeline::SortingThread(SortingThreadParams& threadParams) {
    CommonCode::Stopwatch sorting;
    bool done = false;
    while (!done && !threadParams.abort.Aborting()) {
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
    threadParams.counters.sortingTime += sorting.Elapsed();
}

void MergePipeline::WritingThread(WritingThreadParams& threadParams) {
    std::map<int32_t, MerBuffer*> pendingBuffers;
    std::vector<MerBuffer*> arrived;
    arrived.reserve(noOfMerBuffers + 1);
    CommonCode::Stopwatch writing;
    // Recorded however the thread ends, also when it stops on an error.
    struct RecordTime {
        CommonCode::Stopwatch& watch;
        MergeCounters& counters;
        ~RecordTime() { counters.writingTime = watch.Elapsed(); }
    } recordTime{writing, threadParams.counters};
    int32_t nextBufferNo = 0;
    uint64_t previousLastMer = 0;
    bool finished = false;
    while (!finished && !threadParams.abort.Aborting()) {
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
            // Buffers are filled above one another; one that is not would make the table out of order.
            if (nextBufferNo > 0 && buffer->activeMers > 0 && buffer->mers[0] <= previousLastMer)
                throw CommonCode::VarnokError("merge: buffer " + std::to_string(buffer->bufferNo) +
                                              " starts at or below the end of the buffer before it; the "
                                              "count table would be out of order");
            writing.Start();
            WriteBufferTo(threadParams.sink, threadParams.minCount, *buffer, threadParams.counters);
            writing.Stop();
            if (buffer->activeMers > 0) previousLastMer = buffer->mers[buffer->activeMers - 1];
            ++nextBufferNo;
            buffer->free.store(true, std::memory_order_release);
            threadParams.freedEWH.Set();
        }
    }
}

std::vector<std::unique_ptr<MerSource>> MergePipeline::MakeSources(const MergeInputs& inputs,
                                                                   std::vector<MerSource*>& openMerSources) {
    std::vector<std::unique_ptr<MerSource>> allMerSources;
    // Partition 0 and the sources spanning every partition take part from the start.
    auto add = [&](std::unique_ptr<MerSource> source) {
        source->sourceNo = static_cast<int32_t>(allMerSources.size());
        if (source->partition <= 0) {
            source->Open();
            if (source->opened) openMerSources.push_back(source.get());
        }
        allMerSources.push_back(std::move(source));
    };
    for (MerCollections::MerDictionary* dictionary : inputs.dictionaries)
        if (dictionary) add(std::make_unique<MerDictionarySource>(*dictionary));
    for (size_t p = 0; p < inputs.singletonTables.size(); ++p)
        for (MerCollections::SingletonCollection* collection : inputs.singletonTables[p])
            if (collection && collection->Count() > 0)
                add(std::make_unique<MerSingletonsSource>(collection, static_cast<int32_t>(p)));
    for (const TemporaryRun& run : inputs.temporaryRuns) {
        if (run.kind == TemporaryRun::Kind::lowRepetition)
            add(std::make_unique<MerFlushedLowRepSource>(run.path, run.firstMer, run.lastMer));
        else
            add(std::make_unique<MerFlushedSingletonSource>(run.path, run.partition, run.firstMer,
                                                            run.lastMer));
    }
    return allMerSources;
}

void MergePipeline::MergeAndWrite(const MergeInputs& inputs, CountSink& sink, int32_t minCount,
                                  MergeCounters& counters, AbortState& abort) {
    CommonCode::RaiseOpenFileLimit();
    std::vector<MerSource*> openMerSources;
    std::vector<std::unique_ptr<MerSource>> allMerSources = MakeSources(inputs, openMerSources);

    MerBufferQueue buffersToBeSorted, buffersToBeWritten;
    std::vector<std::unique_ptr<MerBuffer>> merBuffers;
    for (int32_t i = 0; i < noOfMerBuffers; ++i)
        merBuffers.push_back(std::make_unique<MerBuffer>(i, merBufferSize));
    CommonCode::AutoResetEvent sortingEWH(false), writingEWH(false), freedEWH(true);

    std::vector<SortingThreadParams> sortingParams;
    for (int32_t t = 0; t < noOfSortingThreads; ++t)
        sortingParams.push_back(
            {t, sortingEWH, writingEWH, buffersToBeSorted, buffersToBeWritten, counters, abort});
    WritingThreadParams writingParams{0,    writingEWH, buffersToBeWritten, freedEWH,
                                      sink, minCount,   counters,           abort};
    std::vector<std::thread> sorters;
    for (auto& params : sortingParams)
        sorters.emplace_back(
            [&params, &abort] { CommonCode::RunGuarded(abort, [&] { SortingThread(params); }); });
    std::thread writer(
        [&writingParams, &abort] { CommonCode::RunGuarded(abort, [&] { WritingThread(writingParams); }); });

    int32_t n = 0;
    CommonCode::RunGuarded(abort, [&] {
        int32_t nextSingletonPartitionNo = 0;
        uint64_t endingMer = 0;
        while (true) {
            int32_t idx = GetFreeMerBuffer(freedEWH, merBuffers, abort);
            if (idx < 0) break;
            MerBuffer& buffer = *merBuffers[idx];
            buffer.bufferNo = n;
            CommonCode::StopwatchScope timing(counters.fillBufferTimer);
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
    abort.RethrowIfAborted();
    // A dictionary's occurrences beyond the cap belong to entries at the cap, which are always written.
    for (const MerCollections::MerDictionary* dictionary : inputs.dictionaries)
        if (dictionary) counters.totalMersWritten.fetch_add(dictionary->OccurrencesOverCap());
}

} // namespace Varnok
