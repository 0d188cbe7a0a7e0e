#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "tables/SingletonCollection.h"

namespace MerCollections {

// Insertion into the current singleton tables with slots reserved a block at a time per counting thread.
// Every first occurrence needs a slot, and one atomic increment of the table's count per insertion puts all
// counting threads on one cache line; a thread that reserves a block of slots and fills it alone touches
// that line once a block.
//
// A reserved slot that is never filled keeps the word 0 (tables are made zeroed, and the flusher zeroes
// every slot it leaves beyond count before a table returns to the pool), whose flags (00) read as an entry
// being promoted: it is in no chain, and the flusher and the merge skip it like any entry without the
// singleton flag. A block is at most 1/16 of a table divided among the threads, so the unfilled tails of the
// blocks held when a table fills cost at most 1/16 of it (and nothing when a table has too few slots: then a
// block is one).
//
// A thread's block is tied to the table and to the install number of its singleton partition: a table
// that left use and came back from the pool (Clear resets its count) is a new install, so an old block is
// never used in it. Within one read the thread may still fill a block of a table that was just swapped
// out; the flusher waits for the read to end before it touches that table.
class SingletonSlotBlocks {
public:
    static constexpr int32_t maxBlock = 32;

    SingletonSlotBlocks(int32_t noThreads, int32_t noSingletonPartitions);

    // Called under lockSingletons before a new table is published for partition s.
    void NoteInstall(int32_t s) { installNos[s].value.fetch_add(1, std::memory_order_relaxed); }
    // Read after the partition's table pointer (acquire), so it is at least the install of that table.
    uint64_t InstallNo(int32_t s) const { return installNos[s].value.load(std::memory_order_acquire); }

    // As SingletonCollection::TryInsertKey: true when key was inserted (currentIdx its slot); false with
    // currentIdx >= 0 when the k-mer is already there; false with currentIdx -1 when the table is full.
    // After an insertion, atLimit tells whether the reservations have reached the table's limit (length -
    // noThreads), that is whether the block inserted into reaches it: the thread that reserved the block
    // learns it when it reserves, so no thread reads the table's count, written by every reservation, after
    // every insertion. Until the table is swapped, any thread reserving a block after it reaches the limit
    // too, or finds no room.
    bool TryInsertKey(SingletonCollection& sf, int32_t s, uint64_t installNo, uint64_t key, int32_t threadNo,
                      int32_t& currentIdx, bool& atLimit);

private:
    struct alignas(64) Block {
        const SingletonCollection* table = nullptr;
        uint64_t installNo = 0;
        int32_t next = 0;
        int32_t end = 0;
    };
    struct alignas(64) InstallCounter {
        std::atomic<uint64_t> value{0};
    };
    int32_t noThreads;
    int32_t noSingletonPartitions;
    std::unique_ptr<Block[]>
        blocks; // [threadNo * noSingletonPartitions + s], each written by its thread only
    std::unique_ptr<InstallCounter[]> installNos;
};

} // namespace MerCollections
