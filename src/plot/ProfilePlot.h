#pragma once
#include <string>

#include "model/CoverageHistogram.h"
#include "model/GenomeProfile.h"
#include "plot/PlotCanvas.h"

namespace Varnok {

// The picture of a genome profile: the observed spectrum and the fitted model's curves (the full model,
// the unique sequence, the errors and each peak), with a legend and the figures under the heading. The
// linear view shows counts 0 to past the model's highest peak and k-mers from 0 to above the genome's
// peaks (the error bins run off the top); the log view shows every count and k-mer number on log-log axes.
// Every text is placed in a box of its own: no two overlap at any input.
class ProfilePlot {
public:
    enum class View { linear, log };
    static constexpr int width = 960;
    static constexpr int height = 620;
    // The smallest size its texts fit in (the figures' rows, the legend beside the curves).
    static constexpr int minWidth = 640, minHeight = 480;

    static void Draw(PlotCanvas& canvas, const CoverageHistogram& spectrum, const SpectrumFigures& figures,
                     const GenomeProfile& profile, View view, const std::string& title);
};

} // namespace Varnok
