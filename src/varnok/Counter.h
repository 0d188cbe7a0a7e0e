#pragma once
// The counting library: give it read files and options, it hands the sorted count table to a sink and
// returns the run's totals, histogram and timings. The command-line program is one client of it.
#include <vector>

#include "varnok/CountTypes.h"

namespace Varnok {

// Counts every valid k-mer of the files in order and hands the table to sink. Throws
// CommonCode::VarnokError naming the file and the cause on any failure, after every thread of the run has
// been joined and its temporary files removed; a budget too small for the run is a
// CommonCode::BudgetTooSmallError, which carries the budget that would do. Runs in one process do not
// share any state.
CountResult Count(const CountOptions& options, const std::vector<InputFile>& files, CountSink& sink,
                  ProgressObserver* observer = nullptr);

} // namespace Varnok
