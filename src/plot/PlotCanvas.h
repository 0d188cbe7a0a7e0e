#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Varnok {

struct Rgb {
    uint8_t r, g, b;
};

struct PlotPoint {
    double x, y;
};

enum class TextAnchor { start, middle, end };

// What a plot draws on, in pixels from the top left corner; implemented as SVG elements and as a raster.
// Text is placed by its anchor point horizontally and its vertical middle; vertical text reads upwards.
class PlotCanvas {
public:
    virtual ~PlotCanvas() = default;
    virtual double Width() const = 0;
    virtual double Height() const = 0;
    virtual void Line(PlotPoint from, PlotPoint to, Rgb color, double width, bool dashed) = 0;
    virtual void Polyline(const std::vector<PlotPoint>& points, Rgb color, double width) = 0;
    // Filled with the even-odd rule, opacity from 0 (nothing) to 1.
    virtual void FillPolygon(const std::vector<PlotPoint>& points, Rgb color, double opacity) = 0;
    virtual void Disc(PlotPoint centre, double radius, Rgb color) = 0;
    virtual void Text(PlotPoint at, const std::string& text, double size, TextAnchor anchor, bool vertical,
                      Rgb color) = 0;
    // The width the text takes at size, so that boxes can be drawn around it.
    virtual double TextWidth(const std::string& text, double size) const = 0;
};

} // namespace Varnok
