#include "tables/SingletonFlusher.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <unistd.h>

#include "platform/BinaryFile.h"
#include "tables/MerTables.h"
#include "tables/SingletonArraySorter.h"

namespace MerCollections {

static_assert(std::endian::native == std::endian::little, "key words are copied to files in host order");

void SingletonFlusher::SingletonFlusherThread(MerTables& merTable) {
    CommonCode::RunGuarded(merTable.abort, [&] {
        try {
            while (true) {
                if (merTable.abort.Aborting() || merTable.stopFlushing.load(std::memory_order_relaxed))
                    return;
                SingletonCollection* table = nullptr;
                {
                    std::lock_guard<std::mutex> guard(merTable.singletonsAwaitingFlushLock);
                    if (!merTable.singletonsAwaitingFlush.empty()) {
                        table = merTable.singletonsAwaitingFlush.front();
                        merTable.singletonsAwaitingFlush.pop_front();
                    }
                }
                if (table == nullptr) {
                    // The queue is emptied before every wait, so a pending signal is never needed twice;
                    // the timeout only bounds how long an abort goes unnoticed.
                    merTable.singletonWriterEWH.WaitFor(std::chrono::milliseconds(50));
                    continue;
                }
                if (table->lastBuffer) return;
                // The table was swapped out before it was queued: once every thread busy now has passed a
                // read boundary, none can reach it any more.
                if (!merTable.quiescence.WaitForBusyThreads(merTable.stopFlushing)) return;
                if (merTable.inexactCount)
                    merTable.ReturnSingletonTable(table); // its singletons go uncounted
                else
                    FlushTable(merTable, *table);
                merTable.NoteTableFlushed();
            }
        } catch (...) {
            merTable.flusherError = std::current_exception();
            throw;
        }
    });
}

int32_t SingletonFlusher::Compact(SingletonCollection& table) {
    const int32_t n = table.Count();
    uint64_t* keys = table.keys.data();
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i)
        if ((keys[i] & SingletonCollection::singletonFlag) != 0) keys[kept++] = keys[i];
    // Slots at and beyond count stay 0 in a table that returns to the pool: Clear only zeroes below count,
    // and counting threads leave reserved slots that they never fill as they are.
    std::fill(keys + kept, keys + n, uint64_t{0});
    table.count.store(kept, std::memory_order_relaxed);
    return kept;
}

void SingletonFlusher::FlushTable(MerTables& merTable, SingletonCollection& table) {
    Compact(table);
    table.Sort(false, merTable.FlushSortThreads());
    const int32_t p = table.partitionNo;
    const int32_t f = table.flushNo;
    const int32_t n = table.Count();
    std::vector<SingletonCollection*>& held = merTable.singletonsWaitingFlush[static_cast<size_t>(p)];
    int64_t total = n;
    for (SingletonCollection* h : held)
        total += h->Count();

    // Small batches wait in memory for the next full table of the partition, so that files are few and big.
    // They join the partition's last held table while it has room: a table that filled with k-mers which
    // were then promoted keeps a few words, not all its slots, however many such tables a run fills.
    if (!merTable.flushSingletons || total < table.Capacity() / 2) {
        SingletonCollection* into = held.empty() ? nullptr : held.back();
        if (into != nullptr && into->Capacity() - into->Count() >= n) {
            const int32_t before = into->Count();
            uint64_t* words = into->keys.data();
            // Beyond a held table's count its slots are 0 (Compact), and they take the new words.
            std::memcpy(words + before, table.keys.data(), static_cast<size_t>(n) * 8);
            std::inplace_merge(words, words + before, words + before + n);
            into->count.store(before + n, std::memory_order_relaxed);
            merTable.ReturnSingletonTable(&table);
        } else {
            held.push_back(&table);
        }
        return;
    }

    const uint64_t* words = table.keys.data();
    std::vector<uint64_t> combined;
    const auto m = static_cast<int32_t>(total);
    if (!held.empty()) {
        uint64_t* all = table.keys.data();
        if (m > table.Capacity()) {
            combined.resize(static_cast<size_t>(m));
            std::memcpy(combined.data(), table.keys.data(), static_cast<size_t>(n) * 8);
            all = combined.data();
        }
        // Past the table's count; Clear never reads there, so the table's own array can take the words.
        int32_t at = n;
        for (SingletonCollection* h : held) {
            std::memcpy(all + at, h->keys.data(), static_cast<size_t>(h->Count()) * 8);
            at += h->Count();
        }
        for (SingletonCollection* h : held)
            merTable.ReleaseSingletonTable(h);
        held.clear();
        if (m > 1) SingletonArraySorter(all).Sort(0, m - 1);
        words = all;
    }

    if (m > 0) {
        std::string fileName = FlushedSingletonFN(merTable.tempDirectory, p, f);
        WriteFlushedSingletons(fileName, words, m, table.byteBuffer);
        merTable.RecordTemporaryRun(TemporaryRun{TemporaryRun::Kind::flushedSingletons, fileName, p,
                                                 words[0] & SingletonCollection::merMask,
                                                 words[m - 1] & SingletonCollection::merMask, m});
    }
    if (words == table.keys.data() && m > n)
        std::fill(table.keys.begin() + n, table.keys.begin() + m, uint64_t{0});
    merTable.ReturnSingletonTable(&table);
}

void SingletonFlusher::WriteFlushedSingletons(const std::string& fileName, const uint64_t* words, int32_t m,
                                              std::vector<uint8_t>& byteBuffer) {
    CommonCode::BinaryWriter file(fileName, CommonCode::BinaryWriter::Mode::CreateExclusive);
    try {
        file.WriteInt32(m);
        const size_t perBuffer = byteBuffer.size() / 8;
        size_t inBuffer = 0;
        for (int32_t i = 0; i < m; ++i) {
            std::memcpy(byteBuffer.data() + inBuffer * 8, &words[i], 8);
            if (++inBuffer == perBuffer) {
                file.Write(byteBuffer.data(), inBuffer * 8);
                inBuffer = 0;
            }
        }
        if (inBuffer > 0) file.Write(byteBuffer.data(), inBuffer * 8);
        file.Close();
    } catch (...) {
        // A partial file is never listed, so nobody else would delete it.
        ::unlink(fileName.c_str());
        throw;
    }
}

std::string SingletonFlusher::FlushedSingletonFN(const std::string& tempDirectory, int32_t partitionNo,
                                                 int32_t flushNo) {
    return tempDirectory + std::to_string(::getpid()) + fileNameSeparator + std::to_string(partitionNo) +
           fileNameSeparator + std::to_string(flushNo) + fileNameSuffix;
}

} // namespace MerCollections
