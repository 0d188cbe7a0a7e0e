#pragma once
#include <string>

#include "model/CoverageHistogram.h"
#include "plot/PlotCanvas.h"

namespace Varnok {

// The picture of a count spectrum: distinct k-mers against count, both axes logarithmic (the error tail
// at count 1 is commonly a hundred times the coverage peak, and repeats reach thousands), the error part
// and the solid part shaded apart at the valley, the peaks and the fit marked and the estimates written in
// a box.
class CoveragePlot {
public:
    static constexpr int width = 880;
    static constexpr int height = 580;
    // The smallest size its texts fit in (the estimates' two columns, a tick label a decade).
    static constexpr int minWidth = 800, minHeight = 560;

    // caveat, when not empty, is written under the estimates across the plot's width (the figures of a
    // spectrum no genome's model fits).
    static void Draw(PlotCanvas& canvas, const CoverageHistogram& spectrum, const SpectrumFigures& figures,
                     const std::string& title, const std::string& caveat = "");
    // 1234567 as "1,234,567".
    static std::string Grouped(double value);
};

} // namespace Varnok
