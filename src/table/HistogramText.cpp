/*
 * Turns the rows into tab-separated text in one pass, adding up the k-mers counted above maxCount
 * for the closing row, written even at zero.
 */
#include "table/HistogramText.h"

namespace Varnok {

std::string HistogramText::Text(const Rows& rows) {
    std::string text;
    int64_t above = 0;
    for (const auto& [count, mers] : rows) {
        if (count > maxCount)
            above += mers;
        else if (count >= 1 && mers > 0)
            text += std::to_string(count) + "\t" + std::to_string(mers) + "\n";
    }
    text += std::to_string(maxCount + 1) + "\t" + std::to_string(above) + "\n";
    return text;
}

} // namespace Varnok
