#include "tables/LowRepFlush.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/AbortState.h"
#include "platform/BinaryFile.h"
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

void FlushLowRepMersInPartition(const FlushingMerThreadParams& threadParams) {
    MerTables& merTable = *threadParams.merTable;
    const int32_t p = threadParams.partitionNo;
    if (merTable.repeatedMers[p]->Reduce(minReps, merTable) > 0)
        merTable.repeatedMersFull[p].store(false, std::memory_order_relaxed);
}

// Sorts slots 0..noMers-1 (noMers >= 1) of the buffer and writes them as one file.
static void SortAndWrite(const std::string& fileName, LowRepMerBuffer& culledBuffer, int32_t noMers) {
    MerArraySorter<int64_t>(culledBuffer.keys.data(), culledBuffer.values.data()).Sort(0, noMers - 1);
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
}

static void RecordLowRepFile(MerTables& merTable, const std::string& fileName,
                             const LowRepMerBuffer& culledBuffer, int32_t noMers) {
    merTable.RecordTemporaryRun({TemporaryRun::Kind::lowRepetition, fileName, -1, culledBuffer.keys[0],
                                 culledBuffer.keys[noMers - 1], noMers});
}

void WriteLowRepMers(MerTables& merTable, int32_t fileNo, int32_t bufferNo, LowRepMerBuffer& culledBuffer,
                     int32_t noMers) {
    if (noMers == 0) return;
    const std::string fileName = LowRepFileName(merTable.tempDirectory, fileNo, bufferNo);
    SortAndWrite(fileName, culledBuffer, noMers);
    RecordLowRepFile(merTable, fileName, culledBuffer, noMers);
}

// Runs body(i) for i = 0..n-1 on up to noWorkers threads taking the next i from a shared counter, and
// rethrows the first error once all of them have stopped.
template <class F>
static void RunOnWorkers(int32_t n, int32_t noWorkers, CommonCode::AbortState& abort, F body) {
    noWorkers = std::clamp(noWorkers, 1, std::max(n, 1));
    std::atomic<int32_t> next{0};
    std::vector<std::thread> workers;
    workers.reserve(noWorkers);
    for (int32_t w = 0; w < noWorkers; ++w) {
        workers.emplace_back([&] {
            CommonCode::RunGuarded(abort, [&] {
                while (!abort.Aborting()) {
                    const int32_t i = next.fetch_add(1, std::memory_order_relaxed);
                    if (i >= n) break;
                    body(i);
                }
            });
        });
    }
    for (auto& w : workers)
        w.join();
    abort.RethrowIfAborted();
}

// Overflow entries go back to their partition dictionaries where there is room; the rest stay in a fresh
// overflow table of the old capacity (it holds a subset of the old table, so it cannot fill past it).
static void MoveOverflowBack(MerTables& merTable) {
    for (auto& overflow : merTable.overflowMers) {
        if (!overflow) continue;
        auto kept = std::make_unique<MerDictionary>(overflow->Capacity(), merTable.merSize);
        for (auto [mer, value] : *overflow) {
            const int32_t p = merTable.PartitionOf(mer);
            auto& full = merTable.repeatedMersFull[p];
            if (!full.load(std::memory_order_relaxed)) {
                auto result = merTable.repeatedMers[p]->TryAdd(mer, value);
                if (result != MerDictionary::AddResult::Added) full.store(true, std::memory_order_relaxed);
                if (result != MerDictionary::AddResult::NoRoom) continue;
            }
            kept->Add(mer, value);
        }
        overflow = std::move(kept);
    }
}

void MerTables::FlushLowRepMers(int32_t fileNo) {
    MerTables& merTable = *this;
    const int32_t c = merTable.repeatedMers[0]->Capacity();
    merTable.StartCulling(c + merTable.noOfPartitions, c);
    // A few workers take partitions from a queue rather than one thread per partition.
    const int32_t noWorkers = merTable.noThreads > 0
                                  ? merTable.noThreads
                                  : static_cast<int32_t>(std::thread::hardware_concurrency());
    RunOnWorkers(merTable.noOfPartitions, noWorkers, abort, [&merTable](int32_t p) {
        FlushLowRepMersInPartition(FlushingMerThreadParams{&merTable, p});
    });

    // Filled buffers hold every slot; the last one its reserved slots. Sequence numbers follow the order of
    // hand-over. The buffers are sorted and written in parallel (each to its own file) and then recorded in
    // order, so the lists read as if they had been written one after another.
    std::vector<LowRepMerBuffer*> buffers;
    std::vector<int32_t> noMers;
    for (auto& buffer : merTable.filledCulledBuffers) {
        buffers.push_back(buffer.get());
        noMers.push_back(static_cast<int32_t>(buffer->keys.size()));
    }
    LowRepMerBuffer& last = *merTable.currentCulledBuffer;
    const int32_t lastCount =
        std::min(last.idx.load(std::memory_order_relaxed), static_cast<int32_t>(last.keys.size()));
    if (lastCount > 0) {
        buffers.push_back(&last);
        noMers.push_back(lastCount);
    }
    std::vector<std::string> names;
    for (size_t seq = 0; seq < buffers.size(); ++seq)
        names.push_back(LowRepFileName(merTable.tempDirectory, fileNo, static_cast<int32_t>(seq)));
    RunOnWorkers(static_cast<int32_t>(buffers.size()), noWorkers, abort,
                 [&](int32_t i) { SortAndWrite(names[i], *buffers[i], noMers[i]); });
    for (size_t i = 0; i < buffers.size(); ++i)
        RecordLowRepFile(merTable, names[i], *buffers[i], noMers[i]);

    merTable.filledCulledBuffers.clear();
    merTable.culledBuffer.store(nullptr, std::memory_order_relaxed);
    merTable.currentCulledBuffer.reset();

    MoveOverflowBack(merTable);
}

} // namespace MerCollections
