/*
 * Declares a canvas whose drawing calls only build up text in memory; the caller takes the
 * finished document as a string and does the writing.
 */
#pragma once
#include <string>

#include "plot/PlotCanvas.h"

namespace Varnok {

// A plot canvas that collects SVG 1.1 elements; Document() gives the whole file.
class SvgCanvas : public PlotCanvas {
public:
    SvgCanvas(double width, double height) : width(width), height(height) {}
    double Width() const override { return width; }
    double Height() const override { return height; }
    void Line(PlotPoint from, PlotPoint to, Rgb color, double lineWidth, bool dashed) override;
    void Polyline(const std::vector<PlotPoint>& points, Rgb color, double lineWidth) override;
    void FillPolygon(const std::vector<PlotPoint>& points, Rgb color, double opacity) override;
    void Disc(PlotPoint centre, double radius, Rgb color) override;
    void Text(PlotPoint at, const std::string& text, double size, TextAnchor anchor, bool vertical,
              Rgb color) override;
    double TextWidth(const std::string& text, double size) const override;
    std::string Document() const;

private:
    // Serve as both the document's size and its viewBox, so one drawing unit is one pixel.
    double width, height;
    // Finished elements in drawing order, their text already escaped.
    std::string body;
};

} // namespace Varnok
