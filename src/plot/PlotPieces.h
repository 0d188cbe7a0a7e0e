#pragma once
#include <string>

#include "plot/PlotCanvas.h"

// Pieces that the spectrum and the genome profile plots draw alike.
namespace Varnok {

// The colours both plots share: text and axes, grid lines, and the error k-mers (the same orange in the
// spectrum and in the profile, so that the two plots of one sample read alike).
constexpr Rgb ink{0x22, 0x22, 0x22}, grid{0xdd, 0xdd, 0xdd}, errorColour{0xd9, 0x5f, 0x0e};

// value with digits decimals ("%.*f", the C locale's point): the figures the plots and their texts print.
std::string Fixed(double value, int digits);

// 1, 10, 100, 1k, 10k ... 1E for the powers of ten.
std::string PowerLabel(int power);

// The text, shortened at a character's boundary to end in "..." so that it takes at most room pixels at
// size (or keeps one character before them; a text of four characters or fewer is kept whole). The width is
// measured about log2(length) times, not once a character: a title of a hundred thousand characters costs no
// more than a short one.
std::string CutToWidth(const PlotCanvas& canvas, const std::string& text, double size, double room);

// Text that any canvas may draw and any XML reader accept: UTF-8 kept where valid, every byte of an
// invalid sequence, every control character (tabs and line ends too: a label is one line) and every
// character XML 1.0 does not allow replaced by U+FFFD. A file name or title may hold any bytes.
std::string DrawableText(const std::string& text);

// The longest title a plot shows, in characters: the spectrum and both profile plots cut a longer one at
// the same place, whatever their headings before it.
constexpr size_t maxTitleCharacters = 56;
// The user's title as the plots show it: DrawableText, cut after maxTitleCharacters characters with "...".
std::string PlotTitle(const std::string& title);

// The outline of the plot area, one pixel wide.
void DrawFrame(PlotCanvas& canvas, double left, double top, double right, double bottom, Rgb ink);

} // namespace Varnok
