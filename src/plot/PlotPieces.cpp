#include "plot/PlotPieces.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace Varnok {

std::string Fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string PowerLabel(int power) {
    static constexpr const char* suffixes[] = {"", "k", "M", "G", "T", "P", "E"};
    const int group = std::min(power / 3, 6);
    std::string label(size_t(1 + power - 3 * group), '0');
    label[0] = '1';
    return label + suffixes[group];
}

namespace {

constexpr const char* replacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the valid UTF-8 sequence text[at..] starts with, or 0 when it starts no valid one.
size_t SequenceLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<uint8_t>(text[at + i]) : 0; };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    const auto continuation = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
        if (!continuation(1) || !continuation(2)) return 0;
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F)) return 0;
        // U+FFFE and U+FFFF are no XML characters.
        if (lead == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE) return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F)) return 0;
        return 4;
    }
    return 0;
}

// The offsets at which the characters of text (DrawableText) start, and its size last.
std::vector<size_t> CharacterStarts(const std::string& text) {
    std::vector<size_t> starts;
    for (size_t at = 0; at < text.size();) {
        starts.push_back(at);
        const size_t length = SequenceLength(text, at);
        at += length == 0 ? 1 : length;
    }
    starts.push_back(text.size());
    return starts;
}

} // namespace

std::string DrawableText(const std::string& text) {
    std::string drawable;
    drawable.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = SequenceLength(text, at);
        const auto c = static_cast<uint8_t>(text[at]);
        if (length == 0 || c < 0x20 || c == 0x7F)
            drawable += replacement;
        else
            drawable.append(text, at, length);
        at += length == 0 ? 1 : length;
    }
    return drawable;
}

std::string PlotTitle(const std::string& title) {
    const std::string drawable = DrawableText(title);
    const std::vector<size_t> starts = CharacterStarts(drawable);
    if (starts.size() - 1 <= maxTitleCharacters) return drawable;
    return drawable.substr(0, starts[maxTitleCharacters - 3]) + "...";
}

std::string CutToWidth(const PlotCanvas& canvas, const std::string& text, double size, double room) {
    if (canvas.TextWidth(text, size) <= room) return text;
    const std::vector<size_t> starts = CharacterStarts(text);
    // Four characters or fewer: "x..." would be no shorter.
    if (starts.size() - 1 <= 4) return text;
    // The longest prefix of whole characters, at least one, that fits with "...": widths grow with it.
    size_t low = 1, high = starts.size() - 1;
    while (low + 1 < high) {
        const size_t middle = low + (high - low) / 2;
        if (canvas.TextWidth(text.substr(0, starts[middle]) + "...", size) <= room)
            low = middle;
        else
            high = middle;
    }
    return text.substr(0, starts[low]) + "...";
}

void DrawFrame(PlotCanvas& canvas, double left, double top, double right, double bottom, Rgb ink) {
    canvas.Polyline({{left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top}}, ink, 1);
}

} // namespace Varnok
