#pragma once
// Built only with cairo (VARNOK_HAVE_CAIRO): the PNG of the plots then has anti-aliased lines and text in a
// system font; without it RasterCanvas draws them.
#ifdef VARNOK_HAVE_CAIRO
#include <memory>
#include <string>

#include "plot/PlotCanvas.h"

struct _cairo;
struct _cairo_surface;

namespace Varnok {

// A plot canvas drawn by cairo on an RGB image in memory, text in DejaVu Sans (or the system's sans-serif
// face fontconfig gives for it). Png() encodes the pixels as RasterCanvas's pictures are (PngEncoder).
class CairoCanvas : public PlotCanvas {
public:
    CairoCanvas(int width, int height);
    ~CairoCanvas() override;
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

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
    int width, height;
    _cairo_surface* surface;
    _cairo* context;
};

} // namespace Varnok
#endif
