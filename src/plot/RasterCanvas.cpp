/*
 * Draws into an RGB pixel array that starts out white and is handed to the PNG encoder at the end.
 * Lines are made of square stamps, polygons of horizontal scans and text of enlarged bitmap
 * glyphs, and each of them paints through Blend. Blend drops pixels outside the picture, so shapes
 * may run past its edges. Edges are not smoothed, and later opaque drawing covers earlier, so the
 * order of calls decides what shows.
 */
#include "plot/RasterCanvas.h"

#include <algorithm>
#include <cmath>

#include "plot/BitmapFont.h"
#include "plot/PngEncoder.h"

namespace Varnok {

RasterCanvas::RasterCanvas(int width, int height)
    : width(width), height(height), pixels(size_t(width) * size_t(height) * 3, 0xff) {}

void RasterCanvas::Blend(int x, int y, Rgb color, double opacity) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* pixel = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3];
    const uint8_t channels[3] = {color.r, color.g, color.b};
    // Opacity 1 gives the colour itself and 0 leaves the pixel; black at 0.5 on white gives 127.5,
    // rounded to 128.
    for (int i = 0; i < 3; ++i)
        pixel[i] = static_cast<uint8_t>(std::lround(pixel[i] + (channels[i] - pixel[i]) * opacity));
}

void RasterCanvas::Stamp(double x, double y, double lineWidth, Rgb color) {
    // Widths are rounded to whole pixels, at least 1: 1.25 draws 1 and 2.5 draws 3. A pen of 3 at
    // x = 10 covers columns 9 to 11.
    const int pen = std::max(1, static_cast<int>(std::lround(lineWidth)));
    const int left = static_cast<int>(std::floor(x - pen / 2.0 + 0.5));
    const int top = static_cast<int>(std::floor(y - pen / 2.0 + 0.5));
    for (int dy = 0; dy < pen; ++dy)
        for (int dx = 0; dx < pen; ++dx)
            Blend(left + dx, top + dy, color, 1);
}

void RasterCanvas::Line(PlotPoint from, PlotPoint to, Rgb color, double lineWidth, bool dashed) {
    const double length = std::hypot(to.x - from.x, to.y - from.y);
    // Steps of at most half a pixel leave no gaps between stamps, and the overlaps do not show
    // because stamps are opaque. The minimum of 1 keeps the divisions by steps valid when both
    // ends coincide.
    const int steps = std::max(1, static_cast<int>(std::ceil(length * 2)));
    for (int s = 0; s <= steps; ++s) {
        const double along = length * s / steps;
        // Dashes of 6 pixels with gaps of 4, as the SVG's dash array.
        if (dashed && std::fmod(along, 10.0) >= 6.0) continue;
        const double t = double(s) / steps;
        Stamp(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t, lineWidth, color);
    }
}

void RasterCanvas::Polyline(const std::vector<PlotPoint>& points, Rgb color, double lineWidth) {
    // The last point is not joined to the first: a closed outline has to repeat its first point.
    for (size_t i = 1; i < points.size(); ++i)
        Line(points[i - 1], points[i], color, lineWidth, false);
}

void RasterCanvas::FillPolygon(const std::vector<PlotPoint>& points, Rgb color, double opacity) {
    if (points.size() < 3) return;
    double top = points[0].y, bottom = points[0].y;
    for (const PlotPoint& p : points) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    std::vector<double> crossings;
    for (int y = std::max(0, static_cast<int>(std::floor(top))); y <= std::min(height - 1, int(bottom));
         ++y) {
        // A row is judged by the line through its pixels' centres.
        const double centre = y + 0.5;
        crossings.clear();
        for (size_t i = 0; i < points.size(); ++i) {
            const PlotPoint& a = points[i];
            const PlotPoint& b = points[(i + 1) % points.size()];
            // Half-open in y, so that a vertex shared by two edges counts once.
            if ((a.y <= centre) != (b.y <= centre))
                crossings.push_back(a.x + (centre - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        // Once sorted, crossings pair up as entry and exit, which yields the even-odd rule.
        std::sort(crossings.begin(), crossings.end());
        for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
            // Pixels are painted when their centre lies from the left crossing up to, but not
            // including, the right one. Crossings at 2.3 and 5.5 paint columns 2 to 4; column 5,
            // centred on 5.5, is left to a neighbouring shape, so a shared edge is not blended
            // twice.
            const int from = std::max(0, static_cast<int>(std::ceil(crossings[i] - 0.5)));
            const int to = std::min(width - 1, static_cast<int>(std::ceil(crossings[i + 1] - 0.5)) - 1);
            for (int x = from; x <= to; ++x)
                Blend(x, y, color, opacity);
        }
    }
}

void RasterCanvas::Disc(PlotPoint centre, double radius, Rgb color) {
    // Scans the box around the disc and keeps the pixels whose centres lie within the radius.
    for (int y = int(std::floor(centre.y - radius)); y <= int(std::ceil(centre.y + radius)); ++y)
        for (int x = int(std::floor(centre.x - radius)); x <= int(std::ceil(centre.x + radius)); ++x)
            if (std::hypot(x + 0.5 - centre.x, y + 0.5 - centre.y) <= radius) Blend(x, y, color, 1);
}

int RasterCanvas::Scale(double size) {
    // Glyphs grow only by whole factors, so nearby sizes look alike: 13, 14 and 16 all give 2.
    return std::max(1, static_cast<int>(std::lround(size / 7.0)));
}

namespace {

// The glyphs of text: a character a byte, each character of UTF-8 beyond ASCII one '?' (the font has
// ASCII only).
std::string Glyphs(const std::string& text) {
    std::string glyphs;
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        // Continuation bytes are skipped, so a character of several bytes counts once, at its lead
        // byte.
        if ((byte & 0xC0) == 0x80) continue;
        glyphs += byte < 0x80 ? c : '?';
    }
    return glyphs;
}

} // namespace

double RasterCanvas::TextWidth(const std::string& text, double size) const {
    const std::string glyphs = Glyphs(text);
    // Uses the same glyphs and scale as Text, so measured and drawn widths agree. One font column
    // is taken off the end, which would make an empty text's width negative without the separate
    // case.
    return glyphs.empty() ? 0 : double(Scale(size) * (BitmapFont::advance * int(glyphs.size()) - 1));
}

void RasterCanvas::Text(PlotPoint at, const std::string& text, double size, TextAnchor anchor, bool vertical,
                        Rgb color) {
    const int scale = Scale(size);
    const double textWidth = TextWidth(text, size);
    const std::string glyphs = Glyphs(text);
    const double shift = anchor == TextAnchor::start    ? 0
                         : anchor == TextAnchor::middle ? textWidth / 2
                                                        : textWidth;
    // Along: the text's own direction from its start; across: downwards from the top of the glyphs.
    const double startAlong = -shift, startAcross = -BitmapFont::glyphHeight * scale / 2.0;
    // Rows run to descentHeight although the centring above uses glyphHeight, so the text's middle
    // does not depend on how far descenders reach.
    for (size_t i = 0; i < glyphs.size(); ++i)
        for (int r = 0; r < BitmapFont::descentHeight; ++r) {
            const uint8_t bits = BitmapFont::Row(glyphs[i], r);
            for (int column = 0; column < BitmapFont::glyphWidth; ++column) {
                // Bit 0x10 is the leftmost column; each set bit becomes a block of scale by scale
                // pixels.
                if ((bits & (0x10 >> column)) == 0) continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) {
                        const double along =
                            startAlong + double((int(i) * BitmapFont::advance + column) * scale + dx);
                        const double across = startAcross + double(r * scale + dy);
                        // Vertical text is a quarter turn to the left: along runs up the picture
                        // and across runs to the right.
                        const double x = vertical ? at.x + across : at.x + along;
                        const double y = vertical ? at.y - along : at.y + across;
                        Blend(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), color, 1);
                    }
            }
        }
}

std::string RasterCanvas::Png(int dpi) const {
    return PngEncoder::Encode(static_cast<uint32_t>(width), static_cast<uint32_t>(height), pixels, dpi);
}

} // namespace Varnok
