#include "plot/TextPlacer.h"

#include <algorithm>

namespace Varnok {

TextPlacer::Box TextPlacer::BoxOf(const PlotCanvas& canvas, PlotPoint at, const std::string& text,
                                  double size, TextAnchor anchor, bool vertical) {
    const double along = canvas.TextWidth(text, size);
    const double start = anchor == TextAnchor::start ? 0 : anchor == TextAnchor::middle ? along / 2 : along;
    if (vertical) // reads upwards: its start is at the bottom
        return {at.x - 0.6 * size, at.y - (along - start), at.x + 0.8 * size, at.y + start};
    return {at.x - start, at.y - 0.6 * size, at.x - start + along, at.y + 0.8 * size};
}

void TextPlacer::Fixed(PlotPoint at, const std::string& text, double size, TextAnchor anchor, bool vertical,
                       Rgb color) {
    canvas.Text(at, text, size, anchor, vertical, color);
    taken.push_back(BoxOf(canvas, at, text, size, anchor, vertical));
}

bool TextPlacer::Label(const std::vector<Place>& places, const std::string& text, double size, Rgb color) {
    for (const Place& place : places) {
        const Box box = BoxOf(canvas, place.at, text, size, place.anchor, false);
        if (box.left < bounds.left || box.top < bounds.top || box.right > bounds.right ||
            box.bottom > bounds.bottom || !Free(box))
            continue;
        canvas.Text(place.at, text, size, place.anchor, false, color);
        taken.push_back(box);
        return true;
    }
    return false;
}

void TextPlacer::Obstacle(const std::vector<PlotPoint>& polyline) {
    for (size_t i = 1; i < polyline.size(); ++i)
        lines.emplace_back(polyline[i - 1], polyline[i]);
}

// Whether the segment passes through the box less a pixel on every side (Liang-Barsky clipping: the part
// of the segment inside each pair of edges, intersected).
bool TextPlacer::Crosses(PlotPoint from, PlotPoint to, const Box& box) {
    constexpr double inset = 1;
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {from.x - (box.left + inset), (box.right - inset) - from.x,
                         from.y - (box.top + inset), (box.bottom - inset) - from.y};
    double enter = 0, leave = 1;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false; // parallel to this edge and outside it
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            enter = std::max(enter, t);
        else
            leave = std::min(leave, t);
        if (enter > leave) return false;
    }
    return true;
}

// Apart from every text by two pixels at least, and crossed by no obstacle.
bool TextPlacer::Free(const Box& box) const {
    constexpr double gap = 2;
    for (const Box& other : taken)
        if (box.left < other.right + gap && other.left < box.right + gap && box.top < other.bottom + gap &&
            other.top < box.bottom + gap)
            return false;
    for (const auto& [from, to] : lines)
        if (Crosses(from, to, box)) return false;
    return true;
}

} // namespace Varnok
