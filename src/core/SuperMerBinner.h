#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/ChunkStore.h"
#include "core/MinimizerScheme.h"
#include "core/StreamAppender.h"

namespace MerCollections {

// One binning thread's cutter: tiles pieces of reads into super-k-mers and appends each, packed as a
// SuperMerRecord, to the chunk it keeps open for the record's bin; a full chunk goes to the bin store and
// a fresh one comes from the pool. Nothing is locked or allocated per base or per record.
class SuperMerBinner {
public:
    SuperMerBinner(const MinimizerScheme& scheme, ChunkStore& bins, int32_t maxPieceBases);
    SuperMerBinner(const SuperMerBinner&) = delete;
    SuperMerBinner& operator=(const SuperMerBinner&) = delete;

    // Bins every k-mer of bases that holds only A, C, G and T (either case); other bytes cut the read.
    // Returns the k-mers binned.
    int64_t AddPiece(std::string_view bases);
    // Hands every chunk still open to its bin. The binner may take pieces again afterwards.
    void Flush();

private:
    void Reserve(size_t bases);
    void CutRun(int32_t length);
    void Pack(int32_t length);
    void Emit(int32_t firstMer, int32_t noMers, uint64_t minimizerHash);

    const MinimizerScheme scheme;
    StreamAppender bins;
    std::vector<uint8_t> codes;   // of the current run of bases, one a byte (A=0 C=1 G=2 T=3)
    std::vector<uint64_t> packed; // the same run, base j at bits 2(j%32) of word j/32, zero past its end
    std::vector<uint64_t> hashes; // of its m-mers
};

} // namespace MerCollections
