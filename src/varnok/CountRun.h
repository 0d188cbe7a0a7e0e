#pragma once
// The library's run with the engine's knobs given: for tests that make every bin spill, tables slice,
// buckets many, reads go in windows or counts reach the cap from a small input. Count is this with none.
#include "varnok/Counter.h"

namespace MerCollections {
struct EngineKnobs; // the engine's own (core/EngineKnobs.h): opaque to the library
}

namespace Varnok {

CountResult CountWithKnobs(const CountOptions& options, const std::vector<InputFile>& files, CountSink& sink,
                           ProgressObserver* observer, const MerCollections::EngineKnobs* knobs);

} // namespace Varnok
