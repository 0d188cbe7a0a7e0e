#include "plot/TextPlacer.h"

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

// Apart by two pixels at least.
bool TextPlacer::Free(const Box& box) const {
    constexpr double gap = 2;
    for (const Box& other : taken)
        if (box.left < other.right + gap && other.left < box.right + gap && box.top < other.bottom + gap &&
            other.top < box.bottom + gap)
            return false;
    return true;
}

} // namespace Varnok
