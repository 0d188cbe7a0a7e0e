/*
 * Forwards each drawing call to the target with positions, line widths, radii and text sizes
 * multiplied by scale, while colours, opacity, dash flags and anchors pass unchanged. Nothing is
 * kept between calls, so the target receives them in the caller's order.
 */
#include "plot/ScaledCanvas.h"

namespace Varnok {

std::vector<PlotPoint> ScaledCanvas::Scaled(const std::vector<PlotPoint>& points) const {
    std::vector<PlotPoint> scaled;
    scaled.reserve(points.size());
    for (const PlotPoint& point : points)
        scaled.push_back(Scaled(point));
    return scaled;
}

void ScaledCanvas::Line(PlotPoint from, PlotPoint to, Rgb color, double width, bool dashed) {
    target.Line(Scaled(from), Scaled(to), color, width * scale, dashed);
}

void ScaledCanvas::Polyline(const std::vector<PlotPoint>& points, Rgb color, double width) {
    target.Polyline(Scaled(points), color, width * scale);
}

void ScaledCanvas::FillPolygon(const std::vector<PlotPoint>& points, Rgb color, double opacity) {
    target.FillPolygon(Scaled(points), color, opacity);
}

void ScaledCanvas::Disc(PlotPoint centre, double radius, Rgb color) {
    target.Disc(Scaled(centre), radius * scale, color);
}

void ScaledCanvas::Text(PlotPoint at, const std::string& text, double size, TextAnchor anchor, bool vertical,
                        Rgb color) {
    target.Text(Scaled(at), text, size * scale, anchor, vertical, color);
}

// Measured at the size the target draws, then brought back to layout pixels: at scale 2, size 10
// is measured at 20, and 90 becomes 45.
double ScaledCanvas::TextWidth(const std::string& text, double size) const {
    return target.TextWidth(text, size * scale) / scale;
}

} // namespace Varnok
