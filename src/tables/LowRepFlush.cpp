#include "tables/LowRepFlush.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/BinaryFile.h"
#include "platform/WorkerThreads.h"
#include "tables/MerArraySorter.h"
#include "tables/MerTables.h"

namespace MerCollections {

namespace {
constexpr int64_t minReps = 3; // totals 1 to 3 leave the dictionaries
constexpr size_t stagingBytes = 65536;
} // namespace

std::string LowRepFileName(const std::string& tempDirectory, int32_t fileNo, int32_t bufferNo) {
    return tempDirectory + std::to_string(::getpid()) + "_" + std::to_string(fileNo) + "_" +
           std::to_string(bufferNo) + ".lowreps";
}

void MerTables::FlushLowRepMersInPartition(int32_t p) {
    if (repeatedMers[p]->Reduce(minReps, culled) > 0)
        repeatedMersFull[p].store(false, std::memory_order_relaxed);
}

TemporaryRun WriteLowRepRun(const std::string& fileName, LowRepMerBuffer& culledBuffer, int32_t noMers) {
    MerArraySorter<CountPair>(culledBuffer.keys.data(), culledBuffer.values.data()).Sort(0, noMers - 1);
    CommonCode::BinaryWriter file(fileName, CommonCode::BinaryWriter::Mode::CreateExclusive);
    file.WriteInt32(noMers);
    static_assert(stagingBytes % 16 == 0);
    std::vector<char> staging(stagingBytes);
    size_t used = 0;
    for (int32_t i = 0; i < noMers; ++i) {
        // Every supported target is little-endian, so the words go out as they are.
        std::memcpy(staging.data() + used, &culledBuffer.keys[i], 8);
        std::memcpy(staging.data() + used + 8, &culledBuffer.values[i], 8);
        used += 16;
        if (used == stagingBytes) {
            file.Write(staging.data(), used);
            used = 0;
        }
    }
    file.Write(staging.data(), used);
    file.Close();
    return TemporaryRun{TemporaryRun::Kind::lowRepetition, fileName, -1, culledBuffer.keys[0],
                        culledBuffer.keys[noMers - 1],     noMers};
}

template <class F> void MerTables::RunOnWorkers(int32_t n, F body) {
    const int32_t noWorkers = std::clamp(noThreads, 1, std::max(n, 1));
    std::atomic<int32_t> next{0};
    CommonCode::WorkerThreads::RunAll(noWorkers, abort, [&](int32_t) {
        CommonCode::RunGuarded(abort, [&] {
            while (!abort.Aborting()) {
                const int32_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= n) break;
                body(i);
            }
        });
    });
    abort.RethrowIfAborted();
}

// Overflow entries go back to their partition dictionaries where there is room; the rest stay in a fresh
// overflow table of the old capacity (it holds a subset of the old table, so it cannot fill past it).
void MerTables::MoveOverflowBack() {
    for (auto& overflow : overflowMers) {
        if (!overflow) continue;
        auto kept = std::make_unique<MerDictionary>(overflow->Capacity(), merSize);
        kept->AddOccurrencesOverCap(overflow->OccurrencesOverCap());
        for (auto [mer, value] : *overflow) {
            const int32_t p = PartitionOf(mer);
            auto& full = repeatedMersFull[p];
            if (!full.load(std::memory_order_relaxed)) {
                auto result = repeatedMers[p]->TryAdd(mer, value);
                if (result != MerDictionary::AddResult::Added) full.store(true, std::memory_order_relaxed);
                if (result != MerDictionary::AddResult::NoRoom) continue;
            }
            kept->Add(mer, value);
        }
        overflow = std::move(kept);
    }
}

void MerTables::FlushLowRepMers(int32_t fileNo) {
    const int32_t c = repeatedMers[0]->Capacity();
    culled.StartCulling(c + noOfPartitions, c);
    // A few workers take partitions from a queue rather than one thread per partition.
    RunOnWorkers(noOfPartitions, [this](int32_t p) { FlushLowRepMersInPartition(p); });

    // Filled buffers hold every slot; the last one its reserved slots. Sequence numbers follow the order of
    // hand-over. The buffers are sorted and written in parallel (each to its own file) and then recorded in
    // order, so the record reads as if they had been written one after another.
    std::vector<LowRepMerBuffer*> buffers;
    std::vector<int32_t> noMers;
    for (auto& buffer : culled.filledCulledBuffers) {
        buffers.push_back(buffer.get());
        noMers.push_back(static_cast<int32_t>(buffer->keys.size()));
    }
    LowRepMerBuffer& last = *culled.currentCulledBuffer;
    const int32_t lastCount =
        std::min(last.idx.load(std::memory_order_relaxed), static_cast<int32_t>(last.keys.size()));
    if (lastCount > 0) {
        buffers.push_back(&last);
        noMers.push_back(lastCount);
    }
    std::vector<TemporaryRun> runs(buffers.size());
    RunOnWorkers(static_cast<int32_t>(buffers.size()), [&](int32_t i) {
        runs[i] = WriteLowRepRun(LowRepFileName(tempDirectory, fileNo, i), *buffers[i], noMers[i]);
    });
    for (TemporaryRun& run : runs)
        RecordTemporaryRun(std::move(run));

    culled.filledCulledBuffers.clear();
    culled.culledBuffer.store(nullptr, std::memory_order_relaxed);
    culled.currentCulledBuffer.reset();

    MoveOverflowBack();
}

} // namespace MerCollections
