#pragma once
#include <cstdint>
#include <string>

#include "tables/LowRepMerBuffer.h"

namespace MerCollections {

class MerTables;

// Parameter object of one partition flush: reduce repeatedMers[partitionNo] of merTable.
struct FlushingMerThreadParams {
    MerTables* merTable = nullptr;
    int32_t partitionNo = 0;
};

// Culls the k-mers counted at most 3 times from one partition dictionary into the culled buffers and clears
// the partition's full flag when anything left.
void FlushLowRepMersInPartition(const FlushingMerThreadParams& threadParams);

// Sorts slots 0..noMers-1 of culledBuffer and writes them as one low-repetition file in the temporary
// directory, recording it in the four bookkeeping lists; writes nothing when noMers is 0.
// File (little-endian): int32 n, then n entries of (uint64 stored k-mer, int64 count value), ascending by
// k-mer. Slots no culled entry reached are k-mer 0 with count value 0 and carry no occurrence.
void WriteLowRepMers(MerTables& merTable, int32_t fileNo, int32_t bufferNo, LowRepMerBuffer& culledBuffer,
                     int32_t noMers);

// Name of a low-repetition file: <tempDirectory><pid>_<fileNo>_<bufferNo>.lowreps
std::string LowRepFileName(const std::string& tempDirectory, int32_t fileNo, int32_t bufferNo);

} // namespace MerCollections
