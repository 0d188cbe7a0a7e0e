#include "plot/PlotPieces.h"

#include <algorithm>

namespace Varnok {

std::string PowerLabel(int power) {
    static constexpr const char* suffixes[] = {"", "k", "M", "G", "T", "P", "E"};
    const int group = std::min(power / 3, 6);
    std::string label(size_t(1 + power - 3 * group), '0');
    label[0] = '1';
    return label + suffixes[group];
}

std::string CutToWidth(const PlotCanvas& canvas, std::string text, double size, double room) {
    while (text.size() > 4 && canvas.TextWidth(text, size) > room)
        text = text.substr(0, text.size() - 4) + "...";
    return text;
}

void DrawFrame(PlotCanvas& canvas, double left, double top, double right, double bottom, Rgb ink) {
    canvas.Polyline({{left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top}}, ink, 1);
}

} // namespace Varnok
