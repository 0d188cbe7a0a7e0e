#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tables/SingletonCollection.h"

namespace MerCollections {

class MerTables;

// Turns full singleton tables into flushed-singleton files or held-back tables.
//
// Flushed-singleton file, little-endian, nothing beyond the count:
//   int32 n (at least 1), then n uint64 key words in ascending unsigned order.
// Each word is a singleton key word (bits 63..2 the stored k-mer, bit 1 set, bit 0 the strand flag); one
// occurrence each, so a k-mer that was a singleton in several tables of a partition appears several times,
// adjacently.
class SingletonFlusher {
public:
    static constexpr const char* fileNameSeparator = "_";
    static constexpr const char* fileNameSuffix = ".singletons";
    static constexpr int32_t wordsPerBuffer = SingletonCollection::byteBufferSize / 8;

    // The thread body. Takes the tables' queued full tables until the end marker; before it touches a table
    // it waits until no counting thread can still be inside it. A failure is recorded in the run's abort
    // state and kept for Stabilise to rethrow.
    static void SingletonFlusherThread(MerTables& merTable);

    // Handles one table that no counting thread can touch any more: compacts it to its true singletons,
    // sorts it, then holds it back or writes it (with the held-back tables of its partition), records the
    // file as a temporary run and returns the table to the pool. A failure to create or write the file
    // throws VarnokError naming the file.
    static void FlushTable(MerTables& merTable, SingletonCollection& table);

    // Keeps, in slot order, only the key words with the singleton flag; returns their number.
    static int32_t Compact(SingletonCollection& table);

    // Writes m words (ascending) as a flushed-singleton file, assembled in byteBuffer (64 KiB).
    static void WriteFlushedSingletons(const std::string& fileName, const uint64_t* words, int32_t m,
                                       std::vector<uint8_t>& byteBuffer);

    // tempDirectory, process id, separator, singleton partition, separator, flush number, suffix.
    static std::string FlushedSingletonFN(const std::string& tempDirectory, int32_t partitionNo,
                                          int32_t flushNo);
};

} // namespace MerCollections
