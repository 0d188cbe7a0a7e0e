#pragma once
#include "core/CountingEngine.h"

namespace MerCollections {

// The engine that reads the input once: every read is cut into super-k-mers that go to bins by minimizer
// (SuperMerBinner), each bin is counted in cache by one thread (BinCounter) into range buckets, and the
// buckets, sorted, are the table (BucketWriter). Bins and buckets share one memory pool, spilled to one
// temporary file when full.
class BinningEngine : public CountingEngine {
public:
    int64_t MinimumBudget(int32_t noThreads) const override;
    Varnok::CountResult Count(const Varnok::CountOptions& options, const std::string& tempDir,
                              const std::vector<Varnok::InputFile>& files, Varnok::CountSink& sink,
                              Varnok::RunCounters& counters, Varnok::ProgressObserver* observer,
                              CommonCode::AbortState& abort, const EngineKnobs* knobs) override;
};

} // namespace MerCollections
