#pragma once
#include <cstdint>
#include <string>

#include "merge/MerSource.h"
#include "merge/TemporaryMerFile.h"

namespace Varnok {

// Source over a low-repetition file: int32 count n, then n entries of (uint64 k-mer, uint64 count pair),
// ascending by k-mer. Unreached slots (k-mer 0, count pair 0) are passed on like any other entry; the merge
// drops groups whose summed count is 0. The file is deleted once read.
class MerFlushedLowRepSource : public MerSource {
public:
    MerFlushedLowRepSource(const std::string& flushedFN, uint64_t firstMer, uint64_t lastMer);
    void Open() override;
    bool MoveToNextMer() override;

    TemporaryMerFile flushedLowReps;
    int32_t length = 0;
    int32_t mersRead = 0;
    std::string flushedFN;

private:
    void ReadEntry();
};

} // namespace Varnok
