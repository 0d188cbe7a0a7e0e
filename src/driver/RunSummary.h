#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "varnok/Counter.h"

namespace Varnok {

// The lines that end a run on the console, what it counted and what it took, for example
//   Distinct k-mers written: 69,812,345
//   Total k-mers: 1,090,123,456
//   Below the minimum count of 2: 1,421,222 distinct k-mers (1,598,003 k-mers), not in the table
//   Table: out/run_25.cbt (838.2 MB)
//   Peak memory: 3.1 GiB (budget 11.8 GiB)
//   Total time: 43.210 s
// The line of the k-mers below the minimum count is there only when there are some.
class RunSummary {
public:
    struct Figures {
        const CountResult& result;
        int32_t minCount = 1; // in effect: 2 at least with -inexact
        std::string tableFN;
        uint64_t tableBytes = 0;
        int64_t peakBytes = 0; // the process's largest resident set
        double seconds = 0;
    };

    static std::vector<std::string> Lines(const Figures& figures);
    // The largest resident set of this process so far, in bytes (getrusage's ru_maxrss); 0 when unknown.
    static int64_t PeakResidentBytes();
    // A memory size as the settings line and the summary show it: GiB with one decimal from 1 GiB, else whole
    // MiB (at least 1).
    static std::string MemoryText(int64_t bytes);
    // A file's size: bytes below a million, else decimal megabytes with one decimal ("838.2 MB").
    static std::string SizeText(uint64_t bytes);
    // 1090123456 as "1,090,123,456".
    static std::string Grouped(int64_t value);
};

} // namespace Varnok
