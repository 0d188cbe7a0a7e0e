#pragma once
#include <cstdint>
#include <string>

#include "tables/LowRepMerBuffer.h"
#include "tables/MergeInputs.h"

namespace MerCollections {

// The files of a low-repetition flush (MerTables::FlushLowRepMers, in LowRepFlush.cpp).
//
// File (little-endian): int32 n, then n entries of (uint64 stored k-mer, uint64 count pair), ascending by
// k-mer. Slots no culled entry reached are k-mer 0 with count pair 0 and carry no occurrence.

// Sorts slots 0..noMers-1 (noMers >= 1) of culledBuffer and writes them as one new low-repetition file;
// returns its record. Never replaces an existing file; a failure throws VarnokError naming the file.
TemporaryRun WriteLowRepRun(const std::string& fileName, LowRepMerBuffer& culledBuffer, int32_t noMers);

// Name of a low-repetition file: <tempDirectory><pid>_<fileNo>_<bufferNo>.lowreps
std::string LowRepFileName(const std::string& tempDirectory, int32_t fileNo, int32_t bufferNo);

} // namespace MerCollections
