#pragma once
#include <string>
#include <vector>

#include "plot/PlotCanvas.h"

namespace Varnok {

// Draws a plot's texts so that none runs into another: Fixed texts (ticks, titles, figures) are drawn where
// asked and take their room; a label (a mark's name beside a point) goes to the first of its candidate
// places that is free and inside the bounds, and is left out when none is. A text's box: its measured
// width placed by the anchor, from 0.6 of its size above its middle to 0.8 below (the descenders).
class TextPlacer {
public:
    struct Box {
        double left, top, right, bottom;
    };
    struct Place {
        PlotPoint at;
        TextAnchor anchor;
    };

    TextPlacer(PlotCanvas& canvas, Box bounds) : canvas(canvas), bounds(bounds) {}

    void Fixed(PlotPoint at, const std::string& text, double size, TextAnchor anchor, bool vertical,
               Rgb color);
    // Whether the label found a place.
    bool Label(const std::vector<Place>& places, const std::string& text, double size, Rgb color);

    static Box BoxOf(const PlotCanvas& canvas, PlotPoint at, const std::string& text, double size,
                     TextAnchor anchor, bool vertical);

private:
    bool Free(const Box& box) const;

    PlotCanvas& canvas;
    Box bounds;
    std::vector<Box> taken;
};

} // namespace Varnok
