#include "tables/MerTables.h"

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <stdexcept>
#include <thread>

#include "kmer/kMers.h"
#include "tables/SingletonFlusher.h"
#include "tables/SorterThread.h"

namespace MerCollections {

namespace {
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

constexpr uint64_t merMask = SingletonCollection::merMask;
constexpr CountPair forwardIncrement = CommonCode::CountPairs::forwardOne;
constexpr CountPair reverseIncrement = CommonCode::CountPairs::reverseOne;
} // namespace

MerTablesSettings MerTablesSettings::Defaults() {
    MerTablesSettings settings;
    // Singleton capacities, a doubling series. A singleton slot costs about 17 bytes with its buckets, so
    // the series runs from 68 MB to 1.1 GB a table. Requests are twice a partition dictionary (10,000,000
    // to 80,000,000 for dictionaries of 5,000,000 to 40,000,000 slots) and are rounded up to the next
    // listed capacity: the largest covers most of the largest request and the smallest suits the last
    // singleton partitions of a large run, so that no run pays more than twice its request. Few distinct
    // capacities let a table emptied by the flusher serve any partition of its size. Every capacity is far
    // above 1,024, the most counting threads a run may have, which each need a spare slot.
    settings.possibleSingletonSizes = {4000000, 8000000, 16000000, 32000000, 64000000};
    return settings;
}

MerTables::Layout MerTables::PlanLayout(int64_t dictionarySize, bool canonical,
                                        const MerTablesSettings& settings) {
    Layout layout;
    int64_t size = dictionarySize + dictionarySize / 4;
    if (!canonical) size *= 2;
    layout.noOfPartitions = std::max(1, static_cast<int32_t>(size / settings.maxTableSize + 1));
    layout.partitionSize =
        std::max(settings.minTableSize, static_cast<int32_t>(size / layout.noOfPartitions));
    if (layout.noOfPartitions <= 4) {
        layout.noSingletonPartitions = 1;
        layout.singletonPrefixBits = 0;
    } else if (layout.noOfPartitions <= 16) {
        layout.noSingletonPartitions = 4;
        layout.singletonPrefixBits = 2;
    } else if (layout.noOfPartitions <= 32) {
        layout.noSingletonPartitions = 16;
        layout.singletonPrefixBits = 4;
    } else {
        layout.noSingletonPartitions = 32;
        layout.singletonPrefixBits = 5;
    }
    const int32_t nsp = layout.noSingletonPartitions;
    for (int32_t s = 0; s < nsp; ++s) {
        int32_t request = ((2 * layout.partitionSize) / nsp) * (nsp - s);
        layout.singletonRequests.push_back(request);
        layout.singletonCapacities.push_back(RoundUpSingletonSize(request, settings.possibleSingletonSizes));
    }
    return layout;
}

int32_t MerTables::RoundUpSingletonSize(int32_t requestedSize,
                                        const std::array<int32_t, 5>& possibleSingletonSizes) {
    for (int32_t size : possibleSingletonSizes)
        if (size > requestedSize) return size;
    return possibleSingletonSizes.back();
}

MerTables::MerTables(int64_t dictionarySize, int32_t merSize, const std::string& tempDir, int32_t noThreads,
                     bool flushSingletons, bool inexactCount, bool canonical, CommonCode::AbortState& abort,
                     const MerTablesSettings& settings)
    : abort(abort), noThreads(noThreads), merSize(merSize), flushSingletons(flushSingletons),
      inexactCount(inexactCount), canonical(canonical),
      promotedStart(
          CommonCode::CountPairs::Make(settings.promotedStart, canonical ? settings.promotedStart : 0)),
      tempDirectory(tempDir), quiescence(noThreads, abort) {
    if (noThreads < 1)
        throw std::invalid_argument("MerTables: the number of counting threads must be at least 1");
    if (settings.promotedStart > CommonCode::CountPairs::maxHalf)
        throw std::invalid_argument("MerTables: a promoted start above the cap of a count");
    for (int32_t size : settings.possibleSingletonSizes)
        if (size <= noThreads)
            throw std::invalid_argument(
                "MerTables: every singleton capacity must exceed the number of threads");

    Layout layout = PlanLayout(dictionarySize, canonical, settings);
    noOfPartitions = layout.noOfPartitions;
    noSingletonPartitions = layout.noSingletonPartitions;
    singletonPrefixBits = layout.singletonPrefixBits;

    const auto nsp = static_cast<size_t>(noSingletonPartitions);
    repeatedMersFull = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(noOfPartitions));
    overflowMers.resize(static_cast<size_t>(noThreads));
    singletonFilters = std::make_unique<std::atomic<SingletonCollection*>[]>(nsp);
    singletonsWaitingFlush.resize(nsp);
    flushSingletonNumber.assign(nsp, 1);
    singletonPool.reserve(static_cast<size_t>(noThreads));
    slotBlocks = std::make_unique<SingletonSlotBlocks>(noThreads, noSingletonPartitions);
    // One table of each partition may wait while the flusher writes another; the plan reckons with a
    // counting, a queued and a held-back table a partition.
    flushBacklogLimit = noSingletonPartitions;

    for (int32_t p = 0; p < noOfPartitions; ++p) {
        repeatedMers.push_back(std::make_unique<MerDictionary>(layout.partitionSize, merSize));
        repeatedMersFull[p].store(false, std::memory_order_relaxed);
    }
    dictionaryBlocks = std::make_unique<MerDictionary::SlotBlock[]>(static_cast<size_t>(noThreads) *
                                                                    static_cast<size_t>(noOfPartitions));
    dictionaryBlockSize = repeatedMers[0]->BlockSizeFor(noThreads);
    for (size_t s = 0; s < nsp; ++s) {
        auto table = std::make_unique<SingletonCollection>(layout.singletonCapacities[s], merSize, merMask);
        singletonFilters[s].store(table.get(), std::memory_order_relaxed);
        singletonStore.push_back(std::move(table));
    }

    singletonFlushingThread = std::thread([this] { SingletonFlusher::SingletonFlusherThread(*this); });
    pthread_setname_np(singletonFlushingThread.native_handle(), "singletonFlush");
}

MerTables::~MerTables() {
    StopFlusher();
}

void MerTables::StopFlusher() {
    if (!singletonFlushingThread.joinable()) return;
    stopFlushing.store(true, std::memory_order_relaxed);
    singletonWriterEWH.Set();
    singletonFlushingThread.join();
}

void MerTables::Stabilise() {
    if (!singletonFlushingThread.joinable()) return;
    // The end marker only needs its flag: a table of one slot, rather than one of the listed capacities.
    SingletonCollection endMarker(1, merSize, merMask);
    endMarker.lastBuffer = true;
    {
        std::lock_guard<std::mutex> guard(singletonsAwaitingFlushLock);
        singletonsAwaitingFlush.push_back(&endMarker);
    }
    singletonWriterEWH.Set();
    singletonFlushingThread.join();
    singletonFlushingThread = std::thread();
    {
        // A flusher that stopped early (an aborting run) left the marker queued.
        std::lock_guard<std::mutex> guard(singletonsAwaitingFlushLock);
        std::erase(singletonsAwaitingFlush, &endMarker);
    }
    // Every full table must have been written or held: a flusher that failed leaves the run incomplete.
    if (flusherError) std::rethrow_exception(flusherError);
}

MergeInputs MerTables::TakeMergeInputs() {
    if (FlusherRunning()) throw std::logic_error("MerTables: merge inputs taken before Stabilise");
    if (mergeInputsTaken) throw std::logic_error("MerTables: merge inputs taken twice");
    mergeInputsTaken = true;

    MergeInputs inputs;
    inputs.dictionaries = AllDictionaries();
    inputs.singletonTables.resize(static_cast<size_t>(noSingletonPartitions));
    for (int32_t s = 0; s < noSingletonPartitions; ++s) {
        std::vector<SingletonCollection*>& tables = inputs.singletonTables[static_cast<size_t>(s)];
        SingletonCollection* current = singletonFilters[s].load(std::memory_order_relaxed);
        if (current->Count() > 0) tables.push_back(current);
        for (SingletonCollection* held : singletonsWaitingFlush[static_cast<size_t>(s)])
            if (held->Count() > 0) tables.push_back(held);
    }
    {
        std::lock_guard<std::mutex> guard(temporaryRunsLock);
        inputs.temporaryRuns = std::move(temporaryRuns);
        temporaryRuns.clear();
    }
    // Recorded in the order written; a stable sort keeps that order within each kind and partition.
    std::stable_sort(inputs.temporaryRuns.begin(), inputs.temporaryRuns.end(),
                     [](const TemporaryRun& a, const TemporaryRun& b) {
                         const bool aLowRep = a.kind == TemporaryRun::Kind::lowRepetition;
                         const bool bLowRep = b.kind == TemporaryRun::Kind::lowRepetition;
                         if (aLowRep != bLowRep) return aLowRep;
                         return !aLowRep && a.partition < b.partition;
                     });
    return inputs;
}

void MerTables::RecordTemporaryRun(TemporaryRun run) {
    std::lock_guard<std::mutex> guard(temporaryRunsLock);
    temporaryRuns.push_back(std::move(run));
}

std::vector<TemporaryRun> MerTables::TemporaryRuns() const {
    std::lock_guard<std::mutex> guard(temporaryRunsLock);
    return temporaryRuns;
}

std::vector<const SingletonCollection*> MerTables::HeldBackSingletons(int32_t s) const {
    const auto& held = singletonsWaitingFlush[static_cast<size_t>(s)];
    return {held.begin(), held.end()};
}

int32_t MerTables::NoSwappedSingletonTables(int32_t s) const {
    std::lock_guard<std::mutex> guard(lockSingletons);
    return flushSingletonNumber[static_cast<size_t>(s)] - 1;
}

std::vector<const SingletonCollection*> MerTables::PooledSingletonTables() const {
    std::lock_guard<std::mutex> guard(singletonPoolLock);
    return {singletonPool.begin(), singletonPool.end()};
}

size_t MerTables::NoSingletonTables() const {
    std::lock_guard<std::mutex> guard(singletonStoreLock);
    return singletonStore.size();
}

size_t MerTables::NoTablesAwaitingFlush() const {
    std::lock_guard<std::mutex> guard(singletonsAwaitingFlushLock);
    return singletonsAwaitingFlush.size();
}

bool MerTables::HoldsCulledBuffers() const {
    return culled.culledBuffer.load(std::memory_order_relaxed) != nullptr || culled.currentCulledBuffer ||
           !culled.filledCulledBuffers.empty();
}

MerDictionary& MerTables::TestHooks::InstallOverflow(int32_t threadNo, int32_t capacity) {
    auto& overflow = tables.overflowMers[static_cast<size_t>(threadNo)];
    overflow = std::make_unique<MerDictionary>(capacity, tables.merSize);
    return *overflow;
}

SingletonCollection* MerTables::GetSingletonTable(int32_t singletonLength, uint64_t singletonMerMask) {
    SingletonCollection* found = nullptr;
    {
        std::lock_guard<std::mutex> guard(singletonPoolLock);
        auto it = std::find_if(singletonPool.begin(), singletonPool.end(),
                               [&](SingletonCollection* t) { return t->Capacity() == singletonLength; });
        if (it != singletonPool.end()) {
            found = *it;
            singletonPool.erase(it);
        }
    }
    if (found) {
        found->Clear();
        return found;
    }
    auto table = std::make_unique<SingletonCollection>(singletonLength, merSize, singletonMerMask);
    SingletonCollection* t = table.get();
    std::lock_guard<std::mutex> guard(singletonStoreLock);
    singletonStore.push_back(std::move(table));
    return t;
}

void MerTables::ReturnSingletonTable(SingletonCollection* singletonTable) {
    std::lock_guard<std::mutex> guard(singletonPoolLock);
    singletonPool.push_back(singletonTable);
}

void MerTables::ReleaseSingletonTable(SingletonCollection* singletonTable) {
    std::lock_guard<std::mutex> guard(singletonStoreLock);
    auto it = std::find_if(
        singletonStore.begin(), singletonStore.end(),
        [&](const std::unique_ptr<SingletonCollection>& t) { return t.get() == singletonTable; });
    if (it != singletonStore.end()) singletonStore.erase(it);
}

void MerTables::AddOrIncrement(uint64_t mer, int32_t merSize, int32_t threadNo) {
    StoredMer m = StoredFormOf(mer, merSize);
    CountStoredMer(m.pMer, m.strand, PartitionOf(m.pMer), threadNo);
}

MerTables::StoredMer MerTables::StoredFormOf(uint64_t mer, int32_t merSize) const {
    if (canonical) {
        uint64_t rc = CommonCode::kMers::ReverseComplement(mer, merSize);
        if (rc < mer) return {rc, SingletonCollection::strandFlag};
    }
    return {mer, 0};
}

void MerTables::AddOrIncrementRead(const uint64_t* merSet, const uint8_t* merValid, int32_t noMers,
                                   int32_t merSize, int32_t threadNo) {
    // Counting is bound by cache misses on the partition dictionaries and singleton tables. The k-mers of a
    // read are known in advance, so the bucket of each is fetched bucketAhead k-mers before it is counted
    // and its newest slot slotAhead k-mers before; the k-mers are still counted one by one, in order.
    constexpr int32_t ringSize = 32, bucketAhead = 16, slotAhead = 6;
    struct Staged {
        uint64_t pMer;
        uint64_t strand;
        int32_t partitionNo;
        const SingletonCollection* singletons;
    };
    Staged ring[ringSize];
    int32_t next = 0, staged = 0, counted = 0;
    auto stage = [&] {
        while (next < noMers && merValid[next] == 0)
            ++next;
        if (next == noMers) return;
        StoredMer m = StoredFormOf(merSet[next++], merSize);
        const int32_t p = PartitionOf(m.pMer);
        repeatedMers[static_cast<size_t>(p)]->PrefetchBucket(m.pMer);
        // Safe to look into: this thread is inside a read, so the table is not recycled before it is done.
        const SingletonCollection* sf =
            singletonFilters[SingletonPartitionOf(m.pMer)].load(std::memory_order_acquire);
        sf->PrefetchBucket(m.pMer);
        ring[staged++ % ringSize] = {m.pMer, m.strand, p, sf};
    };
    while (next < noMers && staged < bucketAhead)
        stage();
    while (counted < staged) {
        if (staged - counted > slotAhead) {
            const Staged& a = ring[(counted + slotAhead) % ringSize];
            repeatedMers[static_cast<size_t>(a.partitionNo)]->PrefetchSlot(a.pMer);
            a.singletons->PrefetchSlot(a.pMer);
        }
        const Staged& c = ring[counted++ % ringSize];
        CountStoredMer(c.pMer, c.strand, c.partitionNo, threadNo);
        stage();
    }
}

void MerTables::CountStoredMer(uint64_t pMer, uint64_t strand, int32_t p, int32_t threadNo) {
    const CountPair addingIncrement = strand != 0 ? reverseIncrement : forwardIncrement;
    if (UpdateRepeatedMer(p, pMer, threadNo, pMer, addingIncrement)) return;

    const int32_t s = SingletonPartitionOf(pMer);
    const uint64_t keyWord = pMer | SingletonCollection::singletonFlag | strand;
    while (true) {
        // Read once per attempt: the table may be swapped at any moment, and this thread may keep using the
        // table it read until its next read boundary (the flusher waits for that).
        SingletonCollection* sf = singletonFilters[s].load(std::memory_order_acquire);
        const uint64_t installNo = slotBlocks->InstallNo(s);
        int32_t idx = -1;
        bool atLimit = false;
        if (slotBlocks->TryInsertKey(*sf, s, installNo, keyWord, threadNo, idx, atLimit)) {
            // The k-mer that brings the table to its limit stays in it and leaves with it.
            if (atLimit) TakeOutOfUse(sf, s);
            return;
        }
        if (idx < 0) {
            // No slot left and the k-mer not in it: make sure the table is replaced, then try the new one.
            TakeOutOfUse(sf, s);
            continue;
        }

        std::atomic_ref<uint64_t> entry(sf->keys[static_cast<size_t>(idx)]);
        uint64_t e = entry.load(std::memory_order_acquire);
        const uint64_t beingPromoted = pMer & merMask;
        const uint64_t promoted = beingPromoted | SingletonCollection::strandFlag;
        if ((e & SingletonCollection::singletonFlag) != 0 &&
            entry.compare_exchange_strong(e, beingPromoted, std::memory_order_acq_rel)) {
            // This thread claimed the entry: it carries the first occurrence, in its own half.
            CountPair first =
                (e & SingletonCollection::strandFlag) != 0 ? reverseIncrement : forwardIncrement;
            AddRepeatedMer(p, pMer, threadNo, pMer, first + promotedStart, false);
            entry.store(promoted, std::memory_order_release);
        } else {
            // Another thread is promoting the entry; its dictionary entry appears within a few instructions.
            // Once the entry has left the singleton state it never returns to it while this thread is busy.
            for (int32_t round = 0; entry.load(std::memory_order_acquire) != promoted; ++round) {
                if (round < 64) {
                    CpuRelax();
                } else {
                    if (abort.Aborting()) return;
                    std::this_thread::yield();
                }
            }
        }
        UpdateRepeatedMerAfterPromotion(p, pMer, threadNo, pMer, addingIncrement);
        return;
    }
}

bool MerTables::UpdateRepeatedMer(int32_t partitionNo, uint64_t pMer, int32_t threadNo, uint64_t mer,
                                  CountPair addingIncrement) {
    if (repeatedMers[partitionNo]->UpdateIfPresent(pMer, addingIncrement)) return true;
    MerDictionary* overflow = overflowMers[threadNo].get();
    return overflow != nullptr && overflow->UpdateIfPresent(mer, addingIncrement);
}

void MerTables::UpdateRepeatedMerAfterPromotion(int32_t partitionNo, uint64_t pMer, int32_t threadNo,
                                                uint64_t mer, CountPair addingIncrement) {
    if (repeatedMers[partitionNo]->UpdateIfPresent(pMer, addingIncrement)) return;
    MerDictionary* overflow = overflowMers[threadNo].get();
    if (overflow != nullptr && overflow->UpdateIfPresent(mer, addingIncrement)) return;
    // Once a thread has an overflow table its new entries go there, whether or not the partition is full.
    AddRepeatedMer(partitionNo, pMer, threadNo, mer, addingIncrement, overflow != nullptr);
}

void MerTables::AddRepeatedMer(int32_t partitionNo, uint64_t pMer, int32_t threadNo, uint64_t mer,
                               CountPair value, bool preferOverflow) {
    if (!preferOverflow && !repeatedMersFull[partitionNo].load(std::memory_order_relaxed)) {
        // The flag can lag behind the dictionary's fill while several threads add at once; a slot the
        // dictionary cannot give is taken by the overflow table instead.
        MerDictionary::SlotBlock& block =
            dictionaryBlocks[static_cast<size_t>(threadNo) * static_cast<size_t>(noOfPartitions) +
                             static_cast<size_t>(partitionNo)];
        switch (repeatedMers[partitionNo]->TryAdd(block, dictionaryBlockSize, pMer, value)) {
        case MerDictionary::AddResult::Added:
            return;
        case MerDictionary::AddResult::AddedNowFull:
            repeatedMersFull[partitionNo].store(true, std::memory_order_relaxed);
            return;
        case MerDictionary::AddResult::NoRoom:
            repeatedMersFull[partitionNo].store(true, std::memory_order_relaxed);
            break;
        }
    }
    AddToOverflow(partitionNo, threadNo, mer, value);
}

void MerTables::AddToOverflow(int32_t partitionNo, int32_t threadNo, uint64_t mer, CountPair value) {
    std::unique_ptr<MerDictionary>& overflow = overflowMers[threadNo];
    if (!overflow) {
        // A tenth of the dictionary; at least 4 slots, the smallest table that Resize can grow.
        int32_t capacity = std::max(4, repeatedMers[partitionNo]->lengthEntries / 10);
        overflow = std::make_unique<MerDictionary>(capacity, merSize);
        NoteOverflowSlots(capacity);
    }
    // Only this thread adds to its overflow table, so it is grown as soon as it reports full and a slot is
    // always free here.
    auto grow = [&] {
        const int32_t before = overflow->Capacity();
        overflow->Resize();
        NoteOverflowSlots(overflow->Capacity() - before);
    };
    MerDictionary::AddResult result = overflow->TryAdd(mer, value);
    while (result == MerDictionary::AddResult::NoRoom) {
        grow();
        result = overflow->TryAdd(mer, value);
    }
    if (result == MerDictionary::AddResult::AddedNowFull) grow();
}

void MerTables::NoteOverflowSlots(int64_t added) {
    const int64_t total = overflowSlots.fetch_add(added, std::memory_order_relaxed) + added;
    if (total > overflowSlotLimit) overBudget.store(true, std::memory_order_relaxed);
}

void MerTables::TakeOutOfUse(SingletonCollection* sf, int32_t s) {
    {
        std::lock_guard<std::mutex> guard(lockSingletons);
        if (sf->flushed) return;
        SingletonCollection* nt = GetSingletonTable(sf->length, merMask);
        sf->flushed = true;
        sf->partitionNo = s;
        sf->flushNo = flushSingletonNumber[s]++;
        slotBlocks->NoteInstall(s);
        singletonFilters[s].store(nt, std::memory_order_release);
    }
    // Queued at once, also with inexact counting (the flusher then only pools it): the flusher waits until
    // no counting thread can still be inside the table before it touches it.
    {
        std::lock_guard<std::mutex> guard(singletonsAwaitingFlushLock);
        singletonsAwaitingFlush.push_back(sf);
    }
    const int32_t inFlight = tablesInFlight.fetch_add(1, std::memory_order_relaxed) + 1;
    int32_t peak = peakTablesInFlight.load(std::memory_order_relaxed);
    while (inFlight > peak &&
           !peakTablesInFlight.compare_exchange_weak(peak, inFlight, std::memory_order_relaxed))
        ;
    singletonWriterEWH.Set();
}

void MerTables::WaitForFlusher(int32_t threadNo) {
    quiescence.SetIdle(threadNo);
    std::unique_lock<std::mutex> lock(flushProgressLock);
    while (tablesInFlight.load(std::memory_order_relaxed) > flushBacklogLimit && !abort.Aborting() &&
           !stopFlushing.load(std::memory_order_relaxed))
        // The timeout bounds how long an abort goes unnoticed.
        flushProgress.wait_for(lock, std::chrono::milliseconds(50));
}

void MerTables::NoteTableFlushed() {
    {
        std::lock_guard<std::mutex> guard(flushProgressLock);
        tablesInFlight.fetch_sub(1, std::memory_order_relaxed);
    }
    flushProgress.notify_all();
}

void MerTables::SortTables(int32_t noThreads) {
    SorterThread::SortTables(CurrentSingletonTables(), AllDictionaries(), noThreads, abort);
}

std::vector<SingletonCollection*> MerTables::CurrentSingletonTables() const {
    std::vector<SingletonCollection*> collections;
    for (int32_t s = 0; s < noSingletonPartitions; ++s) {
        // Relaxed: no counting thread is alive now; the joins ordered their last swaps before this load.
        SingletonCollection* collection = singletonFilters[s].load(std::memory_order_relaxed);
        if (collection) collections.push_back(collection);
    }
    return collections;
}

std::vector<MerDictionary*> MerTables::AllDictionaries() const {
    std::vector<MerDictionary*> dictionaries;
    for (const auto& dictionary : repeatedMers)
        dictionaries.push_back(dictionary.get());
    for (const auto& overflow : overflowMers)
        if (overflow) dictionaries.push_back(overflow.get());
    return dictionaries;
}

} // namespace MerCollections
