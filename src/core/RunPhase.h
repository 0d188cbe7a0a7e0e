#pragma once
#include <cstdint>

namespace Varnok {

// What a run is doing now. preparing: sampling the input, before its first file; counting: reading the
// files into bins; flushing: no longer used; sorting: counting the bins; merging: writing the sorted table.
enum class RunPhase : int32_t { preparing, counting, flushing, sorting, merging };

} // namespace Varnok
