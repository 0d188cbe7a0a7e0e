#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AbortState.h"
#include "platform/AutoResetEvent.h"
#include "tables/LowRepMerBuffer.h"
#include "tables/MerDictionary.h"
#include "tables/MergeInputs.h"
#include "tables/SingletonCollection.h"
#include "tables/SingletonSlotBlocks.h"
#include "tables/ThreadQuiescence.h"

namespace MerCollections {

// Sizing constants of the tables. Tests pass small values to force full tables, overflow and flushes.
struct MerTablesSettings {
    int32_t minTableSize = 5000000;
    int32_t maxTableSize = 40000000;
    std::array<int32_t, 5> possibleSingletonSizes{}; // the defaults are set in MerTables.cpp
    // Tests: each half of a k-mer entering a dictionary starts this many occurrences high (at most
    // CountPairs::maxHalf), so that a count reaches the cap without billions of real occurrences.
    uint32_t promotedStart = 0;
    static MerTablesSettings Defaults();
};

// The whole counting state of a run: partition dictionaries, singleton tables by prefix, per-thread overflow
// tables, the singleton flusher thread and pool, and the record of the temporary files written so far.
// Every table is owned here for the whole run; the merge borrows them through TakeMergeInputs.
//
// Phases: counting threads call PassReadBoundary, AddOrIncrement(Read) and SetThreadIdle; between input
// files, with no counting thread running, FlushLowRepMers; after the last file SortTables, Stabilise and
// TakeMergeInputs, in that order. The inspection methods below read tables that counting threads and the
// flusher change: call them with no counting thread running, and (for what the flusher writes: held-back
// tables, temporary runs, the pool) after Stabilise or while the flusher has nothing queued.
class MerTables {
public:
    MerTables(int64_t dictionarySize, int32_t merSize, const std::string& tempDir, int32_t noThreads,
              bool flushSingletons, bool inexactCount, bool canonical, CommonCode::AbortState& abort,
              const MerTablesSettings& settings = MerTablesSettings::Defaults());
    ~MerTables(); // stops the flusher thread if Stabilise was not called (a failed run)
    MerTables(const MerTables&) = delete;
    MerTables& operator=(const MerTables&) = delete;

    // --- counting ---
    void AddOrIncrement(uint64_t mer, int32_t merSize, int32_t threadNo);
    // AddOrIncrement for every valid k-mer of one read (merSet and merValid as GenerateMersFromRead tiles
    // them), in order, with the tables' memory fetched ahead: the faster form for a counting thread.
    void AddOrIncrementRead(const uint64_t* merSet, const uint8_t* merValid, int32_t noMers, int32_t merSize,
                            int32_t threadNo);
    // Hand-over of full singleton tables: a counting thread calls PassReadBoundary(threadNo) before the
    // k-mers of each read (it also marks the thread busy) and SetThreadIdle(threadNo) before it waits for
    // the next batch and when it ends. A full table is compacted, cleared or reused only after every thread
    // that was busy when it was swapped out has passed a read boundary or gone idle.
    // At a read boundary a thread also waits (idle) while more full tables than FlushBacklogLimit() await
    // the flusher: counting never runs ahead of the flusher by more than the tables a read can fill, so the
    // tables in memory stay bounded however often the singleton tables fill.
    void PassReadBoundary(int32_t threadNo) {
        if (tablesInFlight.load(std::memory_order_relaxed) > flushBacklogLimit) WaitForFlusher(threadNo);
        quiescence.PassReadBoundary(threadNo);
    }

    // The overflow tables of all threads together may hold this many slots; past it the tables report
    // OverBudget, and the counting threads stop (the run then counts the k-mer range in two halves).
    void SetOverflowSlotLimit(int64_t slots) { overflowSlotLimit = slots; }
    bool OverBudget() const { return overBudget.load(std::memory_order_relaxed); }
    void SetThreadIdle(int32_t threadNo) { quiescence.SetIdle(threadNo); }

    // --- between files and at the end ---
    // Culls the k-mers counted at most 3 times from every partition dictionary into low-repetition files
    // named after fileNo, and moves overflow entries back into dictionaries that now have room. Between
    // input files, with no counting thread running. Failures are recorded in the run's abort state and
    // rethrown; the files of a failed flush are not recorded.
    void FlushLowRepMers(int32_t fileNo);
    // The sorting phase: sorts every in-memory table in place on up to noThreads threads, after the last
    // input file and with no counting thread running, so that the merge reads them as ascending streams.
    void SortTables(int32_t noThreads);
    // Ends the flusher once every table queued before has been written, held back or pooled. Called with
    // every counting thread idle (the flusher waits for busy ones). Rethrows the flusher's failure, if any:
    // the record of flushed-singleton files is then incomplete.
    void Stabilise();
    // Everything the merge reads, once, after Stabilise:
    //   dictionaries     every partition dictionary, then every overflow table that exists;
    //   singletonTables  for singleton partition s, its current table, then the tables held back for s,
    //                    each only when it has entries;
    //   temporaryRuns    the low-repetition files in the order written, then the flushed-singleton files by
    //                    partition, each partition's in the order written.
    // The tables stay owned here; the files become the merge's (it deletes them), so they leave this
    // object's record. Throws std::logic_error before Stabilise or on a second call.
    MergeInputs TakeMergeInputs();

    // --- the singleton pool ---
    // A cleared table of the given capacity from the pool, or a new one; owned here either way.
    SingletonCollection* GetSingletonTable(int32_t singletonLength, uint64_t singletonMerMask);
    void ReturnSingletonTable(SingletonCollection* singletonTable);

    // --- layout ---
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

    int32_t PartitionOf(uint64_t storedMer) const {
        return static_cast<int32_t>(
            ((static_cast<uint32_t>(storedMer) ^ static_cast<uint32_t>(storedMer >> 32)) & 0x7FFFFFFFu) %
            static_cast<uint32_t>(noOfPartitions));
    }
    int32_t SingletonPartitionOf(uint64_t storedMer) const {
        return singletonPrefixBits == 0 ? 0 : static_cast<int32_t>(storedMer >> (64 - singletonPrefixBits));
    }

    // --- inspection ---
    int32_t NoThreads() const { return noThreads; }
    int32_t NoOfPartitions() const { return noOfPartitions; }
    int32_t NoSingletonPartitions() const { return noSingletonPartitions; }
    int32_t SingletonPrefixBits() const { return singletonPrefixBits; }
    const std::string& TempDirectory() const { return tempDirectory; } // ends with '/'
    const MerDictionary& RepeatedMers(int32_t partitionNo) const { return *repeatedMers[partitionNo]; }
    // Set once the partition dictionary had no room for an entry; cleared when a flush frees slots.
    bool PartitionFull(int32_t partitionNo) const {
        return repeatedMersFull[partitionNo].load(std::memory_order_relaxed);
    }
    // Null until the thread first needs one.
    const MerDictionary* OverflowMers(int32_t threadNo) const { return overflowMers[threadNo].get(); }
    const SingletonCollection& CurrentSingletonTable(int32_t s) const {
        return *singletonFilters[s].load(std::memory_order_acquire);
    }
    // Full tables of partition s the flusher keeps in memory (sorted) instead of writing.
    std::vector<const SingletonCollection*> HeldBackSingletons(int32_t s) const;
    // How many full tables of partition s have been taken out of use so far.
    int32_t NoSwappedSingletonTables(int32_t s) const;
    // The temporary files written so far, in the order they were recorded.
    std::vector<TemporaryRun> TemporaryRuns() const;
    std::vector<const SingletonCollection*> PooledSingletonTables() const;
    size_t NoSingletonTables() const; // every singleton table the run owns: current, queued, held, pooled
    size_t NoTablesAwaitingFlush() const;
    // Full tables queued for the flusher or in its hands; the most there have been at once; how many a
    // read boundary lets pass (one a singleton partition).
    int32_t NoTablesInFlight() const { return tablesInFlight.load(std::memory_order_relaxed); }
    int32_t PeakTablesInFlight() const { return peakTablesInFlight.load(std::memory_order_relaxed); }
    int32_t FlushBacklogLimit() const { return flushBacklogLimit; }
    bool FlusherRunning() const { return singletonFlushingThread.joinable(); }
    bool HoldsCulledBuffers() const; // only during FlushLowRepMers

    // For tests only, with no counting thread running: set-ups that counting reaches only by chance or at
    // scale (a full flag that lags behind its dictionary, chosen count values, an overflow table of a chosen
    // size, a table filled behind the slot blocks), and the lists SortTables gives the sorting phase.
    class TestHooks {
    public:
        explicit TestHooks(MerTables& tables) : tables(tables) {}
        MerDictionary& RepeatedMers(int32_t partitionNo) { return *tables.repeatedMers[partitionNo]; }
        void SetPartitionFull(int32_t partitionNo, bool full) {
            tables.repeatedMersFull[partitionNo].store(full, std::memory_order_relaxed);
        }
        // Gives the thread a new, empty overflow table of the given capacity.
        MerDictionary& InstallOverflow(int32_t threadNo, int32_t capacity);
        SingletonCollection& CurrentSingletonTable(int32_t s) {
            return *tables.singletonFilters[s].load(std::memory_order_relaxed);
        }
        std::vector<SingletonCollection*> SingletonTablesToSort() const {
            return tables.CurrentSingletonTables();
        }
        std::vector<MerDictionary*> DictionariesToSort() const { return tables.AllDictionaries(); }

    private:
        MerTables& tables;
    };

private:
    friend class SingletonFlusher;

    struct StoredMer {
        uint64_t pMer;   // the k-mer as counted: with canonical counting the smaller of it and its reverse
                         // complement
        uint64_t strand; // 1 when pMer is the reverse complement of the k-mer read, else 0
    };
    StoredMer StoredFormOf(uint64_t mer, int32_t merSize) const;
    void CountStoredMer(uint64_t pMer, uint64_t strand, int32_t partitionNo, int32_t threadNo);
    bool UpdateRepeatedMer(int32_t partitionNo, uint64_t pMer, int32_t threadNo, uint64_t mer,
                           CountPair addingIncrement);
    void UpdateRepeatedMerAfterPromotion(int32_t partitionNo, uint64_t pMer, int32_t threadNo, uint64_t mer,
                                         CountPair addingIncrement);
    // Swaps the full table sf of singleton partition s for an empty one and queues it for the flusher,
    // unless another thread has already done so.
    void TakeOutOfUse(SingletonCollection* sf, int32_t s);
    // Adds a new entry for an occurrence that no table holds yet: to the partition dictionary while it has
    // room, otherwise (or once the thread has one) to the thread's overflow table.
    void AddRepeatedMer(int32_t partitionNo, uint64_t pMer, int32_t threadNo, uint64_t mer, CountPair value,
                        bool preferOverflow);
    void AddToOverflow(int32_t partitionNo, int32_t threadNo, uint64_t mer, CountPair value);
    // Frees a table that will never be used again (a held-back table whose words went into a file).
    void ReleaseSingletonTable(SingletonCollection* singletonTable);
    void RecordTemporaryRun(TemporaryRun run);
    // The back-pressure of PassReadBoundary: marks the thread idle and waits until the flusher has brought
    // the tables in flight down to the limit (or the run is stopping).
    void WaitForFlusher(int32_t threadNo);
    // The flusher is done with one table taken out of use (written, held back or pooled).
    void NoteTableFlushed();
    // The flusher sorts a table on as many threads as count once it is as far behind as a read boundary
    // lets it be (the next full table stops the counting threads until it is done), else on its own.
    int32_t FlushSortThreads() const {
        return tablesInFlight.load(std::memory_order_relaxed) >= flushBacklogLimit ? noThreads : 1;
    }
    void StopFlusher();
    // The current table of every singleton partition, in partition order.
    std::vector<SingletonCollection*> CurrentSingletonTables() const;
    // Every partition dictionary, then every overflow table that exists, in thread order.
    std::vector<MerDictionary*> AllDictionaries() const;

    // Parts of FlushLowRepMers (LowRepFlush.cpp).
    void FlushLowRepMersInPartition(int32_t partitionNo);
    void MoveOverflowBack();
    // Runs body(i) for i = 0..n-1 on up to noThreads workers taking the next i from a shared counter;
    // rethrows the first failure once all have stopped.
    template <class F> void RunOnWorkers(int32_t n, F body);

    CommonCode::AbortState& abort;
    const int32_t noThreads;
    const int32_t merSize;
    const bool flushSingletons;
    const bool inexactCount;
    const bool canonical;
    const CountPair promotedStart;   // added to a k-mer's first dictionary entry; 0 but in tests
    const std::string tempDirectory; // ends with '/'
    int32_t noOfPartitions = 0;
    int32_t noSingletonPartitions = 0;
    int32_t singletonPrefixBits = 0;

    std::vector<std::unique_ptr<MerDictionary>> repeatedMers;
    std::unique_ptr<std::atomic<bool>[]> repeatedMersFull;
    // One per counting thread, written by that thread only; null until it first needs one.
    std::vector<std::unique_ptr<MerDictionary>> overflowMers;
    // Each thread's reserved dictionary slots, [threadNo * noOfPartitions + p], written by that thread only.
    std::unique_ptr<MerDictionary::SlotBlock[]> dictionaryBlocks;
    int32_t dictionaryBlockSize = 1;
    // The culled entries of a running FlushLowRepMers.
    CulledBuffers culled;

    // The current table of each singleton partition; swapped (release) under lockSingletons, read (acquire)
    // by every counting thread.
    std::unique_ptr<std::atomic<SingletonCollection*>[]> singletonFilters;
    std::unique_ptr<SingletonSlotBlocks> slotBlocks;
    ThreadQuiescence quiescence;
    mutable std::mutex lockSingletons;         // guards swapping and flushSingletonNumber
    std::vector<int32_t> flushSingletonNumber; // next flush number of each singleton partition, from 1

    // The singleton flusher: full tables queued by TakeOutOfUse, the thread that empties the queue, and the
    // tables it holds back (touched by the flusher only, read after Stabilise).
    std::deque<SingletonCollection*> singletonsAwaitingFlush;
    mutable std::mutex singletonsAwaitingFlushLock;
    CommonCode::AutoResetEvent singletonWriterEWH;                         // set after every enqueue
    std::vector<std::vector<SingletonCollection*>> singletonsWaitingFlush; // held back, by partition
    std::thread singletonFlushingThread;
    // Tables counted in singletonsAwaitingFlush or being handled by the flusher (relaxed on the counting
    // side: a level read against a limit; the decrement and the wait meet under flushProgressLock).
    alignas(64) std::atomic<int32_t> tablesInFlight{0};
    std::atomic<int32_t> peakTablesInFlight{0};
    int32_t flushBacklogLimit = 1;
    std::mutex flushProgressLock;
    std::condition_variable flushProgress; // notified each time the flusher is done with a table
    std::atomic<bool> stopFlushing{false}; // set by the destructor of a run that never reached Stabilise
    // Slots of every overflow table, added by each thread as its own table is made or grows (relaxed: a
    // sum read against a limit, with no other data behind it).
    alignas(64) std::atomic<int64_t> overflowSlots{0};
    int64_t overflowSlotLimit = INT64_MAX;
    std::atomic<bool> overBudget{false};
    void NoteOverflowSlots(int64_t added);
    std::exception_ptr flusherError; // the flusher's own failure, rethrown by Stabilise

    // Owns every singleton table made by the run; the pointers above and below borrow from it.
    std::vector<std::unique_ptr<SingletonCollection>> singletonStore;
    mutable std::mutex singletonStoreLock;
    std::vector<SingletonCollection*> singletonPool;
    mutable std::mutex singletonPoolLock;

    // The temporary files written so far. The flusher appends flushed-singleton runs while the main thread
    // may append low-repetition runs between files.
    std::vector<TemporaryRun> temporaryRuns;
    mutable std::mutex temporaryRunsLock;
    bool mergeInputsTaken = false;
};

} // namespace MerCollections
