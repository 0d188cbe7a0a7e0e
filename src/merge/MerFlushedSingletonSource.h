#pragma once
#include <cstdint>
#include <string>

#include "merge/MerSource.h"
#include "merge/TemporaryMerFile.h"

namespace Varnok {

// Source over a flushed-singleton file: int32 count n, then n singleton key words (k-mer in bits 63..2,
// strand flag in bit 0; the singleton flag is not examined), ascending. The file is deleted once read.
class MerFlushedSingletonSource : public MerSource {
public:
    MerFlushedSingletonSource(const std::string& flushedFN, int32_t partition, uint64_t firstMer,
                              uint64_t lastMer, int32_t flushedSingletonsCount);
    void Open() override;
    bool MoveToNextMer() override;

    TemporaryMerFile flushedSingletons;
    int32_t length = 0;
    int32_t mersRead = 0;
    std::string flushedFN;

private:
    void ReadKey();
};

} // namespace Varnok
