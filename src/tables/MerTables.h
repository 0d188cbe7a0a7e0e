#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AutoResetEvent.h"
#include "tables/LowRepMerBuffer.h"
#include "tables/MerDictionary.h"
#include "tables/SingletonCollection.h"
#include "tables/SingletonFlusher.h"
#include "tables/SingletonSlotBlocks.h"
#include "tables/ThreadQuiescence.h"

namespace MerCollections {

// Sizing constants of the tables. Tests pass small values to force full tables, overflow and flushes.
struct MerTablesSettings {
    int32_t minTableSize = 5000000;
    int32_t maxTableSize = 40000000;
    std::array<int32_t, 5> possibleSingletonSizes{}; // the defaults are set in MerTables.cpp
    static MerTablesSettings Defaults();
};

// The whole counting state of a run: partition dictionaries, singleton tables by prefix, per-thread overflow
// tables, the singleton flusher thread and pool, and the lists of temporary files the merge reads.
// Everything here is owned by MerTables for the whole run; the merge borrows the tables and lists.
class MerTables : public CulledBuffers {
public:
    MerTables(int64_t dictionarySize, int32_t merSize, const std::string& tempDir, int32_t noThreads,
              bool flushSingletons, bool inexactCount, bool canonical,
              const MerTablesSettings& settings = MerTablesSettings::Defaults());
    ~MerTables(); // stops the flusher thread if Stabilise was not called (a failed run)
    MerTables(const MerTables&) = delete;
    MerTables& operator=(const MerTables&) = delete;

    void AddOrIncrement(uint64_t mer, int32_t merSize, int32_t threadNo);
    // AddOrIncrement for every valid k-mer of one read (merSet and merValid as GenerateMersFromRead tiles
    // them), in order, with the tables' memory fetched ahead: the faster form for a counting thread.
    void AddOrIncrementRead(const uint64_t* merSet, const uint8_t* merValid, int32_t noMers, int32_t merSize,
                            int32_t threadNo);
    bool UpdateRepeatedMer(int32_t partitionNo, uint64_t pMer, int32_t threadNo, uint64_t mer,
                           int64_t addingIncrement);
    void UpdateRepeatedMerAfterPromotion(int32_t partitionNo, uint64_t pMer, int32_t threadNo, uint64_t mer,
                                         int64_t addingIncrement);
    // Between input files, with no counting thread running.
    static void FlushLowRepMers(MerTables& merTable, int32_t fileNo);
    // Ends the flusher once every table queued before has been written, held back or pooled. Called with
    // every counting thread idle (the flusher waits for busy ones). Rethrows the flusher's failure, if any:
    // the flushed-singleton lists are then incomplete.
    void Stabilise();
    // The sorting phase: sorts every in-memory table in place on up to noThreads threads, after the last
    // input file and with no counting thread running, so that the merge reads them as ascending streams.
    void SortTables(int32_t noThreads);
    // The tables SortTables sorts, in the order they are queued: the current singleton table of every
    // singleton partition; every partition dictionary, then every overflow table that exists.
    std::vector<SingletonCollection*> SingletonTablesToSort() const;
    std::vector<MerDictionary*> DictionariesToSort() const;
    SingletonCollection* GetSingletonTable(int32_t singletonLength, uint64_t singletonMerMask);
    void ReturnSingletonTable(SingletonCollection* singletonTable);
    static int32_t RoundUpSingletonSize(int32_t requestedSize,
                                        const std::array<int32_t, 5>& possibleSingletonSizes);

    // The partition arithmetic of the construction, apart from any allocation, so that it can be checked
    // for sizes whose tables would not fit in memory.
    struct Layout {
        int32_t noOfPartitions = 0;
        int32_t partitionSize = 0;
        int32_t noSingletonPartitions = 0;
        int32_t singletonPrefixBits = 0;
        std::vector<int32_t> singletonRequests;   // per singleton partition, falling linearly
        std::vector<int32_t> singletonCapacities; // the requests rounded up to listed capacities
    };
    static Layout PlanLayout(int64_t dictionarySize, bool canonical, const MerTablesSettings& settings);

    // Hand-over of full singleton tables: a counting thread calls PassReadBoundary(threadNo) before the
    // k-mers of each read (it also marks the thread busy) and SetThreadIdle(threadNo) before it waits for
    // the next batch and when it ends. A full table is compacted, cleared or reused only after every thread
    // that was busy when it was swapped out has passed a read boundary or gone idle.
    void PassReadBoundary(int32_t threadNo) { quiescence.PassReadBoundary(threadNo); }
    void SetThreadIdle(int32_t threadNo) { quiescence.SetIdle(threadNo); }

    int32_t PartitionOf(uint64_t storedMer) const {
        return static_cast<int32_t>(
            ((static_cast<uint32_t>(storedMer) ^ static_cast<uint32_t>(storedMer >> 32)) & 0x7FFFFFFFu) %
            static_cast<uint32_t>(noOfPartitions));
    }
    int32_t SingletonPartitionOf(uint64_t storedMer) const {
        return singletonPrefixBits == 0 ? 0 : static_cast<int32_t>(storedMer >> (64 - singletonPrefixBits));
    }

    int32_t noThreads = 0;
    int32_t noOfPartitions = 0;
    int32_t noSingletonPartitions = 0;
    int32_t singletonPrefixBits = 0;
    std::vector<int32_t> maxSingletonCapacity;
    bool flushSingletons = true;
    bool inexactCount = false;
    int32_t maxTableSize = 0;
    int32_t minTableSize = 0;
    std::array<int32_t, 5> possibleSingletonSizes{};
    int32_t merSize = 0;
    bool canonical = true;

    std::vector<std::unique_ptr<MerDictionary>> repeatedMers;
    std::unique_ptr<std::atomic<bool>[]> repeatedMersFull;
    std::vector<std::unique_ptr<MerDictionary>> overflowMers; // null until the thread first needs one

    std::unique_ptr<std::atomic<SingletonCollection*>[]> singletonFilters; // current table of each partition
    std::vector<std::vector<SingletonCollection*>> singletonsWaitingFlush; // held back by the flusher
    std::mutex lockSingletons;
    std::vector<std::vector<std::string>> flushedSingletonFNs;
    std::vector<std::vector<uint64_t>> firstFlushedSingletonMer;
    std::vector<std::vector<uint64_t>> lastFlushedSingletonMer;
    std::vector<std::vector<int32_t>> flushedSingletonsCount;
    std::vector<int32_t> flushSingletonNumber;

    std::vector<std::string> flushedLowRepsFNs;
    std::vector<uint64_t> firstFlushedLowRepsMer;
    std::vector<uint64_t> lastFlushedLowRepsMer;
    std::vector<int32_t> flushedLowRepsCount;

    std::string tempDirectory; // ends with '/'

    std::vector<SingletonCollection*> singletonPool;
    std::mutex singletonPoolLock;
    CommonCode::AutoResetEvent singletonWriterEWH;
    std::deque<SingletonCollection*> singletonsAwaitingFlush;
    std::mutex singletonsAwaitingFlushLock;
    std::thread singletonFlushingThread;

    // Owns every singleton table made by the run; the pointers above borrow from it.
    std::vector<std::unique_ptr<SingletonCollection>> singletonStore;
    std::mutex singletonStoreLock;

    // Frees a table that will never be used again (a held-back table whose words went into a file).
    void ReleaseSingletonTable(SingletonCollection* singletonTable);

private:
    friend class SingletonFlusher;

    struct StoredMer {
        uint64_t pMer;   // the k-mer as counted: with canonical counting the smaller of it and its reverse
                         // complement
        uint64_t strand; // 1 when pMer is the reverse complement of the k-mer read, else 0
    };
    StoredMer StoredFormOf(uint64_t mer, int32_t merSize) const;
    void CountStoredMer(uint64_t pMer, uint64_t strand, int32_t partitionNo, int32_t threadNo);

    // Swaps the full table sf of singleton partition s for an empty one and queues it for the flusher,
    // unless another thread has already done so.
    void TakeOutOfUse(SingletonCollection* sf, int32_t s);
    // Adds a new entry for an occurrence that no table holds yet: to the partition dictionary while it has
    // room, otherwise (or once the thread has one) to the thread's overflow table.
    void AddRepeatedMer(int32_t partitionNo, uint64_t pMer, int32_t threadNo, uint64_t mer, int64_t value,
                        bool preferOverflow);
    void AddToOverflow(int32_t partitionNo, int32_t threadNo, uint64_t mer, int64_t value);
    void StopFlusher();

    ThreadQuiescence quiescence;
    std::unique_ptr<SingletonSlotBlocks> slotBlocks;
    // Each thread's reserved dictionary slots, [threadNo * noOfPartitions + p], written by that thread only.
    std::unique_ptr<MerDictionary::SlotBlock[]> dictionaryBlocks;
    int32_t dictionaryBlockSize = 1;
    std::atomic<bool> stopFlushing{false}; // set by the destructor of a run that never reached Stabilise
    std::exception_ptr flusherError;       // the flusher's own failure, rethrown by Stabilise
    std::unique_ptr<FlushingSingletonsThreadParams> flusherParams;
};

} // namespace MerCollections
