#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "plot/PlotCanvas.h"

namespace Varnok {

// A plot canvas of RGB pixels on white, without anti-aliasing: lines stamped with a square pen, polygons
// filled by scan lines through pixel centres, text in the 5 by 7 bitmap font magnified to about its size.
class RasterCanvas : public PlotCanvas {
public:
    RasterCanvas(int width, int height);
    double Width() const override { return width; }
    double Height() const override { return height; }
    void Line(PlotPoint from, PlotPoint to, Rgb color, double lineWidth, bool dashed) override;
    void Polyline(const std::vector<PlotPoint>& points, Rgb color, double lineWidth) override;
    void FillPolygon(const std::vector<PlotPoint>& points, Rgb color, double opacity) override;
    void Disc(PlotPoint centre, double radius, Rgb color) override;
    void Text(PlotPoint at, const std::string& text, double size, TextAnchor anchor, bool vertical,
              Rgb color) override;
    double TextWidth(const std::string& text, double size) const override;
    // dpi > 0 records the resolution in the file (PngEncoder).
    std::string Png(int dpi = 0) const;

private:
    static int Scale(double size);
    void Blend(int x, int y, Rgb color, double opacity);
    void Stamp(double x, double y, double lineWidth, Rgb color);

    int width, height;
    std::vector<uint8_t> pixels; // rows from the top, three bytes a pixel
};

} // namespace Varnok
