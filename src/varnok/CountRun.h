#pragma once
// The library's run with the engine's knobs given: for tests that make every bin spill, tables slice and
// buckets many from a small input. Count is this with none.
#include "core/CountingEngine.h"
#include "varnok/Counter.h"

namespace Varnok {

CountResult CountWithKnobs(const CountOptions& options, const std::vector<InputFile>& files, CountSink& sink,
                           ProgressObserver* observer, const MerCollections::EngineSettings* knobs);

} // namespace Varnok
