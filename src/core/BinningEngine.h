#pragma once
#include "core/CountingEngine.h"

namespace MerCollections {

// The engine that reads the input once: every read is cut into super-k-mers that go to bins by minimizer
// (SuperMerBinner), each bin is counted in cache by one thread (BinCounter) into range buckets, and the
// buckets, sorted, are the table (BucketWriter). Bins and buckets share one memory pool, spilled to one
// temporary file when full.
class BinningEngine : public CountingEngine {
public:
    EngineTimings Count(const EngineSettings& settings, const std::vector<EngineFile>& files,
                        Varnok::CountSink& sink, Varnok::RunCounters& counters, EngineEvents* events,
                        CommonCode::AbortState& abort) override;
};

} // namespace MerCollections
