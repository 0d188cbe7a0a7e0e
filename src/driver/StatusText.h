#pragma once
#include <cstdint>
#include <string>

#include "varnok/Counter.h"

namespace Varnok {

// The terminal's status line of a run, built from a snapshot, for example
// "counting file 2 of 3 | 1.52M reads, 228 Mbp | 61.5 Mbp/s | 43% read | 0:04 left | memory 0.31 of 11.8 GiB"
class StatusText {
public:
    // At most columns characters, all ASCII; the parts that do not fit are left out, the least telling first.
    static std::string Line(const ProgressStatus& status, int32_t columns);
    // 1234 as "1234", 12345 as "12.3k", 1234567 as "1.23M", 1234567890 as "1.23G" (three significant digits).
    static std::string Amount(double value);
    // Seconds as "m:ss" or "h:mm:ss".
    static std::string Duration(int64_t seconds);
};

} // namespace Varnok
