#pragma once
#include <functional>
#include <string>

#include "plot/PlotCanvas.h"
#include "tools/ToolArguments.h"

namespace Varnok {

// The picture file of a verb that draws a plot, sized by its --width and --height (pixels) and, for PNG,
// --dpi. A PNG of W by H pixels at D dpi is the plot laid out for W * 96 / D by H * 96 / D pixels (the
// screen's 96 dpi) and drawn D / 96 times as large, with D recorded in the file: at 300 dpi the text of a
// plot 8 inches wide is as large on paper as on a screen. An SVG is drawn at its size in pixels and scales
// without loss: --dpi is for PNG only.
class PlotFile {
public:
    static constexpr int screenDpi = 96, minDpi = 36, maxDpi = 2400;
    // The largest side in pixels (a raster of 10,000 by 10,000 takes 300 MB).
    static constexpr int maxSide = 10000;

    // Throws VarnokError "varnok-tools VERB: cause" for a value out of range or --dpi with SVG. The plot's
    // own size (defaultWidth by defaultHeight at 96 dpi) when the options are not given; its layout may
    // not be smaller than minWidth by minHeight, which its texts need.
    PlotFile(const ToolArguments& arguments, int defaultWidth, int defaultHeight, int minWidth, int minHeight,
             bool png);

    // The file's bytes: draw lays the plot out on the canvas it is given.
    std::string Bytes(const std::function<void(PlotCanvas&)>& draw) const;

    // The options, for a verb's table of them.
    static constexpr ToolOption widthOption{"width", true}, heightOption{"height", true},
        dpiOption{"dpi", true};

private:
    int width, height, dpi;
    bool dpiGiven, png;
};

} // namespace Varnok
