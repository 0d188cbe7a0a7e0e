#pragma once
#include <string>
#include <vector>

#include "plot/PlotCanvas.h"

namespace Varnok {

// A canvas drawn on another at scale times its size: a plot laid out for Width() by Height() pixels comes
// out on the other canvas scale times as large, text and lines alike, as a picture of a higher resolution
// (300 dpi is 3.125 times the 96 of a screen) shows the same plot with more pixels.
class ScaledCanvas : public PlotCanvas {
public:
    // scale > 0.
    ScaledCanvas(PlotCanvas& target, double scale) : target(target), scale(scale) {}
    double Width() const override { return target.Width() / scale; }
    double Height() const override { return target.Height() / scale; }
    void Line(PlotPoint from, PlotPoint to, Rgb color, double width, bool dashed) override;
    void Polyline(const std::vector<PlotPoint>& points, Rgb color, double width) override;
    void FillPolygon(const std::vector<PlotPoint>& points, Rgb color, double opacity) override;
    void Disc(PlotPoint centre, double radius, Rgb color) override;
    void Text(PlotPoint at, const std::string& text, double size, TextAnchor anchor, bool vertical,
              Rgb color) override;
    double TextWidth(const std::string& text, double size) const override;

private:
    PlotPoint Scaled(PlotPoint point) const { return {point.x * scale, point.y * scale}; }
    std::vector<PlotPoint> Scaled(const std::vector<PlotPoint>& points) const;
    PlotCanvas& target;
    double scale;
};

} // namespace Varnok
