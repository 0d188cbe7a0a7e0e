#pragma once
#include <cstdint>
#include <vector>

#include "varnok/CountTypes.h"

namespace MerCollections {

// What a sample of the start of every file says of the input's distinct k-mers: where the table's range
// buckets should split (BucketLayout), and how many bins and buckets the plan wants (EngineMemory). Only
// the engine's speed depends on it: its memory is bounded whatever the input holds. A stream is read once,
// by the binning: not sampled.
struct InputSample {
    // A uniform sample of the input's distinct k-mers (in the form counted, packed in 64 bits; for k >= 32
    // the 32-mers that begin them), ascending.
    std::vector<uint64_t> distinctSample;
    // The distinct k-mers of the whole input the sample suggests, or options.estimatedDistinct when given
    // (0: not known).
    double estimatedDistinct = 0;
    // The decoders' windows held at once (the largest window of a zstd file or dictionary of an xz file,
    // once for each of up to a thread's worth of such files read side by side), which the plan leaves out
    // of the pool.
    int64_t codecWindowBytes = 0;

    // Throws CommonCode::BudgetTooSmallError before sampling when the budget cannot hold the windows.
    static InputSample Of(const Varnok::CountOptions& options, const std::vector<Varnok::InputFile>& files);
};

} // namespace MerCollections
