#pragma once
#include <string>

#include "plot/PlotCanvas.h"

// Pieces that the spectrum and the genome profile plots draw alike.
namespace Varnok {

// 1, 10, 100, 1k, 10k ... 1E for the powers of ten.
std::string PowerLabel(int power);

// The text, shortened to end in "..." until it takes at most room pixels at size (or is four characters).
std::string CutToWidth(const PlotCanvas& canvas, std::string text, double size, double room);

// The outline of the plot area, one pixel wide.
void DrawFrame(PlotCanvas& canvas, double left, double top, double right, double bottom, Rgb ink);

} // namespace Varnok
