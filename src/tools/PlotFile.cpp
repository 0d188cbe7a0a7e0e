/*
 * Turns a verb's size options into checked pixel dimensions and renders its plot as PNG or SVG
 * bytes. The constructor fixes the resolution before the sides, whose defaults and lower limits
 * scale with it. Bytes then gives the caller's draw function a canvas measured in layout pixels,
 * so the same drawing code serves both formats.
 */
#include "tools/PlotFile.h"

#include <cmath>

#include "platform/VarnokError.h"
#include "plot/PngCanvas.h"
#include "plot/ScaledCanvas.h"
#include "plot/SvgCanvas.h"

namespace Varnok {

PlotFile::PlotFile(const ToolArguments& arguments, int defaultWidth, int defaultHeight, int minWidth,
                   int minHeight, bool png)
    : png(png) {
    // With --dpi refused here, an SVG keeps dpi at screenDpi and its sides stay unscaled below.
    if (!png && arguments.Has("dpi"))
        throw CommonCode::VarnokError(arguments.Message("--dpi " + arguments.Value("dpi", "") +
                                                        ": for PNG only (an SVG scales without loss)"));
    const auto number = [&](const char* name, uint64_t fallback, uint64_t low, uint64_t high) {
        const auto outOfRange = [&](const std::string& word) {
            return CommonCode::VarnokError(arguments.Message("--" + std::string(name) + " " + word +
                                                             ": from " + std::to_string(low) + " to " +
                                                             std::to_string(high)));
        };
        uint64_t value = 0;
        try {
            value = arguments.Number(name, fallback);
        } catch (const CommonCode::VarnokError&) {
            throw outOfRange(arguments.Value(name, "")); // -1, 2k: said as the range, not "from 0 up"
        }
        // The fallback is checked too: a default of 800 at 2400 dpi gives 20000, above maxSide,
        // and throws.
        if (value < low || value > high) throw outOfRange(std::to_string(value));
        return static_cast<int>(value);
    };
    dpiGiven = arguments.Has("dpi");
    dpi = number("dpi", screenDpi, minDpi, maxDpi);
    // The defaults are the layout's size at the screen's resolution: at a higher one, more pixels.
    const auto atDpi = [&](int pixels) {
        return static_cast<uint64_t>(std::lround(double(pixels) * dpi / screenDpi));
    };
    const auto smallest = [&](int layout) {
        // Rounded up so the layout never falls below its minimum: 401 at 100 dpi needs 418 pixels,
        // not 417.
        return static_cast<uint64_t>(std::ceil(double(layout) * dpi / screenDpi));
    };
    width = number("width", atDpi(defaultWidth), smallest(minWidth), maxSide);
    height = number("height", atDpi(defaultHeight), smallest(minHeight), maxSide);
}

std::string PlotFile::Bytes(const std::function<void(PlotCanvas&)>& draw) const {
    if (!png) {
        SvgCanvas canvas(width, height);
        draw(canvas);
        return canvas.Document();
    }
    PngCanvas canvas(width, height);
    if (dpi == screenDpi) {
        draw(canvas);
    } else {
        // At 300 dpi the factor is 3.125, so 2500 pixels hold an 800-pixel layout.
        ScaledCanvas scaled(canvas, double(dpi) / screenDpi);
        draw(scaled);
    }
    // An explicit --dpi 96 is passed on, whereas the default becomes 0.
    return canvas.Png(dpiGiven ? dpi : 0);
}

} // namespace Varnok
