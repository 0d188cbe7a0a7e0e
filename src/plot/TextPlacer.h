#pragma once
#include <string>
#include <utility>
#include <vector>

#include "plot/PlotCanvas.h"

namespace Varnok {

// Draws a plot's texts so that none runs into another: Fixed texts (ticks, titles, figures) are drawn where
// asked and take their room; a label (a mark's name beside a point) goes to the first of its candidate
// places that is free and inside the bounds, and is left out when none is. A place is free when no text's
// box comes within two pixels and no line given as an obstacle (the data's outline, a fit, a mark's line)
// runs through the box (its edges may touch it: a label beside its line). A text's box: its measured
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
    // The lines of a polyline no label may cross; draw them before placing the labels.
    void Obstacle(const std::vector<PlotPoint>& polyline);
    // Whether the label found a place.
    bool Label(const std::vector<Place>& places, const std::string& text, double size, Rgb color);

    static Box BoxOf(const PlotCanvas& canvas, PlotPoint at, const std::string& text, double size,
                     TextAnchor anchor, bool vertical);

private:
    bool Free(const Box& box) const;
    static bool Crosses(PlotPoint from, PlotPoint to, const Box& box);

    PlotCanvas& canvas;
    Box bounds;
    std::vector<Box> taken;
    std::vector<std::pair<PlotPoint, PlotPoint>> lines;
};

} // namespace Varnok
