#pragma once
#include <cstdint>
#include <string>

namespace Varnok {

// The progress monitor's lines, built whole before they are handed on (the monitor is ProgressMonitor).
class RateReporter {
public:
    static std::string CountingLine(int64_t reads, int64_t readsInInterval);
};

} // namespace Varnok
