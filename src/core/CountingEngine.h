#pragma once
// The seam between the counting library (varnok/Counter.cpp) and its engine: all the library knows of
// how k-mers are counted. Another engine would implement this interface in its own folder, with its own
// EngineKnobs.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/AbortState.h"
#include "varnok/CountTypes.h"

namespace MerCollections {

// The engine's knobs: what it otherwise plans for itself. For tests; defined in core/EngineKnobs.h.
struct EngineKnobs;

// The counting engine: every k-mer of the files to the sink, ascending, and the run's totals, histogram,
// timings and plan in the result (memoryBudget aside, the library's). It samples the input for its plan
// itself, keeps counters up to date for the progress display and tells observer of the files as they are
// read. Throws CommonCode::VarnokError on failure (CommonCode::BudgetTooSmallError when a run without
// disk outgrows the budget), after its threads have ended; leaves no temporary file.
class CountingEngine {
public:
    virtual ~CountingEngine() = default;
    // The smallest budget a run of noThreads threads counts in.
    virtual int64_t MinimumBudget(int32_t noThreads) const = 0;
    // tempDir: the run's private directory, ending with '/'. knobs: null for none.
    virtual Varnok::CountResult Count(const Varnok::CountOptions& options, const std::string& tempDir,
                                      const std::vector<Varnok::InputFile>& files, Varnok::CountSink& sink,
                                      Varnok::RunCounters& counters, Varnok::ProgressObserver* observer,
                                      CommonCode::AbortState& abort, const EngineKnobs* knobs) = 0;
};

std::unique_ptr<CountingEngine> MakeCountingEngine();

} // namespace MerCollections
