/*
 * Draws a k-mer count histogram on log-log axes, with its estimates written above and its peaks
 * and valley marked. Draw first turns the figures into text lines, since their layout decides
 * where the plot's top lies, and then fixes the axes that every later pixel position comes from.
 * The curve, frame and mark lines are handed to the text placer as obstacles before the first
 * movable label is placed, so that order matters.
 */
#include "plot/CoveragePlot.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "plot/PlotPieces.h"
#include "plot/TextPlacer.h"

namespace Varnok {

namespace {

constexpr Rgb solidColour{0x1f, 0x77, 0xb4}, fitColour{0x2c, 0xa0, 0x2c}, halfColour{0x94, 0x67, 0xbd};
constexpr double leftMargin = 94, rightMargin = 24, bottomMargin = 62, lineHeight = 20;

// The unit is chosen before rounding: 2500000 gives "2.50 Mbp", while 999999 stays in kbp and
// shows as "1000.00 kbp".
std::string CoverageBaseSize(double bases) {
    if (bases >= 1e9) return Fixed(bases / 1e9, 2) + " Gbp";
    if (bases >= 1e6) return Fixed(bases / 1e6, 2) + " Mbp";
    if (bases >= 1e3) return Fixed(bases / 1e3, 2) + " kbp";
    return Fixed(bases, 0) + " bp";
}

// Maps counts and k-mer numbers to pixels: log10 on both axes, zero k-mers on the bottom edge.
struct LogAxes {
    // The limits are held as log10 values, not as counts.
    double xFrom, xTo, yFrom, yTo;
    double plotLeft, plotRight, plotTop, plotBottom;
    // count must be above 0. With limits 0.5 and 100, a count of 10 lies at (1 + 0.301) / (2 +
    // 0.301), about 57% of the way across.
    double X(double count) const {
        return plotLeft + (std::log10(count) - xFrom) / (xTo - xFrom) * (plotRight - plotLeft);
    }
    double Y(double noMers) const {
        if (noMers <= 0) return plotBottom;
        const double y = plotBottom - (std::log10(noMers) - yFrom) / (yTo - yFrom) * (plotBottom - plotTop);
        // A mean below the axis's lower limit would fall under the frame, so it is held at the
        // bottom edge; nothing bounds the top, which yTo must leave room for.
        return std::min(plotBottom, y);
    }
};

// The order matters: in two columns, lines with an even index go left and those with an odd index
// go right. Without a peak there is no split into error and solid k-mers, so errorMers is shown
// simply as the k-mers.
std::vector<std::string> EstimateLines(const CoverageHistogram& spectrum, const SpectrumFigures& figures) {
    std::vector<std::string> lines;
    if (figures.hasPeak) {
        lines.push_back("k-mer coverage: " + Fixed(figures.peakCoverage, 2));
        lines.push_back("genome size: " + CoverageBaseSize(figures.genomeSize) + " (" +
                        CoveragePlot::Grouped(figures.genomeSize) + ")");
        lines.push_back("error k-mers: " + CoveragePlot::Grouped(double(figures.errorMers)) + " (" +
                        Fixed(100 * figures.ErrorShare(), 1) + "% of distinct)");
        lines.push_back("solid k-mers: " + CoveragePlot::Grouped(double(figures.solidMers)) + " (counts " +
                        std::to_string(figures.valley) + " and up)");
    } else {
        lines.push_back("no coverage peak above the error tail");
        lines.push_back("k-mers: " + CoveragePlot::Grouped(double(figures.errorMers)));
    }
    if (spectrum.OverflowMers() > 0)
        lines.push_back(CoveragePlot::Grouped(double(spectrum.OverflowMers())) + " k-mers above " +
                        std::to_string(CoverageHistogram::maxCount) + " not drawn");
    return lines;
}

struct Layout {
    int columns;
    double secondColumn, plotTop;
};

// Chooses one or two columns for the estimates and derives the plot's top from the rows they take.
// The text size 13 and the 46 and lineHeight offsets must match those Draw uses, or the text would
// run into the plot.
Layout LayOut(const PlotCanvas& canvas, const std::vector<std::string>& lines) {
    double widths[2] = {0, 0};
    for (size_t i = 0; i < lines.size(); ++i)
        widths[i % 2] = std::max(widths[i % 2], canvas.TextWidth(lines[i], 13));
    Layout layout;
    // The right column starts at the middle of the plot, or 28 pixels past the widest left line if
    // that reaches further.
    layout.secondColumn = std::max(leftMargin + widths[0] + 28, (leftMargin + canvas.Width() - rightMargin) / 2);
    layout.columns = layout.secondColumn + widths[1] <= canvas.Width() - rightMargin ? 2 : 1;
    // An odd line takes a row of its own: five lines need three rows in two columns, so plotTop is
    // 46 + 60 + 8 = 114.
    const size_t rows = layout.columns == 2 ? (lines.size() + 1) / 2 : lines.size();
    layout.plotTop = 46 + lineHeight * double(rows) + 8;
    return layout;
}

} // namespace

std::string CoveragePlot::Grouped(double value) {
    std::string digits = Fixed(std::round(value), 0);
    std::string grouped;
    const size_t sign = digits[0] == '-' ? 1 : 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits from itself to the
        // end: 1234567 gives "1,234,567". Testing against sign keeps one from following a minus,
        // so -123456 gives "-123,456".
        if (i > sign && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

void CoveragePlot::Draw(PlotCanvas& canvas, const CoverageHistogram& spectrum, const SpectrumFigures& figures,
                        const std::string& title, const std::string& caveat) {
    // At least 1, so that an empty spectrum still gives finite axes and one bin to draw.
    const uint64_t last = std::max<uint64_t>(spectrum.LastCount(), 1);
    uint64_t highest = 1;
    for (uint64_t c = 1; c <= last; ++c)
        highest = std::max(highest, spectrum.NoMers(c));
    LogAxes axes;
    axes.plotLeft = leftMargin;
    axes.plotRight = canvas.Width() - rightMargin;
    const std::vector<std::string> lines = EstimateLines(spectrum, figures);
    const Layout layout = LayOut(canvas, lines);
    axes.plotTop = layout.plotTop + (caveat.empty() ? 0 : lineHeight);
    axes.plotBottom = canvas.Height() - bottomMargin;
    // Half a count is the left edge of bin 1, so that bin is drawn whole.
    axes.xFrom = std::log10(0.5);
    // Whole decades, at least two: a last count of 99 gives 2, and 100 gives 3. The tick loop
    // relies on this to end on the right edge.
    axes.xTo = std::max(2.0, std::ceil(std::log10(double(last) + 1)));
    // Starting at one half lifts a bin of a single k-mer off the bottom edge, where empty bins
    // lie.
    axes.yFrom = std::log10(0.5);
    // Headroom above the highest bin for the marks' labels, and no more: not up to the next power of ten.
    axes.yTo = std::log10(double(highest) * 4);
    TextPlacer texts(canvas, {0, 0, canvas.Width(), canvas.Height()});

    // The estimates under the title: in two columns when they fit, else one a line.
    constexpr double textSize = 13;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool second = layout.columns == 2 && i % 2 == 1;
        const size_t row = layout.columns == 2 ? i / 2 : i;
        texts.Fixed({second ? layout.secondColumn : axes.plotLeft, 46 + lineHeight * double(row)}, lines[i],
                    textSize, TextAnchor::start, false, ink);
    }
    if (!caveat.empty())
        texts.Fixed({axes.plotLeft, layout.plotTop - 8 + lineHeight / 2},
                    CutToWidth(canvas, caveat, textSize, axes.plotRight - axes.plotLeft), textSize,
                    TextAnchor::start, false, errorColour);

    // Grid and ticks at the powers of ten, minor ticks between.
    for (int power = 0; power <= int(axes.xTo); ++power) {
        const double x = axes.X(std::pow(10.0, power));
        canvas.Line({x, axes.plotTop}, {x, axes.plotBottom}, grid, 1, false);
        // The last label ends at the frame's right edge rather than past the picture's.
        const bool lastTick = power == int(axes.xTo);
        texts.Fixed({lastTick ? x + 4 : x, axes.plotBottom + 16}, PowerLabel(power), 13,
                    lastTick ? TextAnchor::end : TextAnchor::middle, false, ink);
        // No minor ticks after the last power, as they would fall outside the frame.
        for (int m = 2; m <= 9 && power < int(axes.xTo); ++m) {
            const double xm = axes.X(m * std::pow(10.0, power));
            canvas.Line({xm, axes.plotBottom}, {xm, axes.plotBottom + 4}, ink, 1, false);
        }
    }
    // A power of ten within 0.05 decades of the top is left out, as its line would all but
    // coincide with the frame: a highest bin of 250 gives yTo = 3, so the last line is at 100.
    for (int power = 0; double(power) <= axes.yTo - 0.05; ++power) {
        const double y = axes.Y(std::pow(10.0, power));
        canvas.Line({axes.plotLeft, y}, {axes.plotRight, y}, grid, 1, false);
        texts.Fixed({axes.plotLeft - 8, y}, PowerLabel(power), 13, TextAnchor::end, false, ink);
    }

    // The spectrum: steps while a bin is at least two pixels wide, then one point per pixel column holding
    // the mean of its bins. Drawn as two shaded areas split at the valley, and an outline.
    struct Column {
        double x, y;
        // The lowest count the point stands for; it decides on which side of the valley the point
        // is shaded.
        uint64_t firstCount;
    };
    // The spectrum drawn as such up to the end of its last run of eight held counts or more; the sparse
    // bins beyond (single k-mers of repeats at scattered high counts) as points, which the steps would join
    // into a band at 1.
    uint64_t denseTo = 0;
    for (uint64_t c = 1, run = 0; c <= last; ++c) {
        // An empty bin restarts the run. With counts 1 to 40 held and then only 43, denseTo is 40
        // and 43 becomes a point.
        run = spectrum.NoMers(c) != 0 ? run + 1 : 0;
        if (run >= 8) denseTo = c;
    }
    // With no run that long the whole range is drawn as a curve, and no points follow.
    if (denseTo == 0) denseTo = last;
    std::vector<Column> columns;
    // Each pass must move c on itself, by one for a step or to the first bin not yet taken.
    for (uint64_t c = 1; c <= denseTo;) {
        const double x0 = axes.X(double(c) - 0.5), x1 = axes.X(double(c) + 0.5);
        if (x1 - x0 >= 2) {
            // Two points at the same height make the flat top of a step; the next bin starts at
            // this one's right edge, which gives the upright. On a plot 682 pixels wide with xTo =
            // 3, bins are about 89.7 / c pixels wide, so the steps end after count 44.
            columns.push_back({x0, axes.Y(double(spectrum.NoMers(c))), c});
            columns.push_back({x1, axes.Y(double(spectrum.NoMers(c))), c});
            ++c;
            continue;
        }
        double sum = 0;
        uint64_t to = c;
        while (to <= denseTo && axes.X(double(to) + 0.5) - x0 < 1) {
            sum += double(spectrum.NoMers(to));
            ++to;
        }
        // A bin between one and two pixels wide does not fit the loop above; it is taken alone,
        // without which c would never advance.
        if (to == c) {
            sum = double(spectrum.NoMers(c));
            ++to;
        }
        // The geometric mean of the first and last count is their midpoint on a log axis. Empty
        // bins count in the mean height: bins 500 to 502 holding 12, 0 and 6 give a height of 6 at
        // about 501.
        columns.push_back({axes.X(std::sqrt(double(c) * double(to - 1))), axes.Y(sum / double(to - c)), c});
        c = to;
    }
    // Without a peak the split lies past the last count, so the whole area takes the error colour
    // and the second part is empty.
    const uint64_t split = figures.hasPeak ? figures.valley : last + 1;
    for (int part = 0; part < 2; ++part) {
        std::vector<PlotPoint> area;
        for (const Column& column : columns)
            if ((column.firstCount < split) == (part == 0)) area.push_back({column.x, column.y});
        if (area.empty()) continue;
        // Takes the area down to the bottom edge at both ends, so that it is shaded to the axis.
        area.push_back({area.back().x, axes.plotBottom});
        area.push_back({area.front().x, axes.plotBottom});
        canvas.FillPolygon(area, part == 0 ? errorColour : solidColour, 0.35);
    }
    std::vector<PlotPoint> outline;
    for (const Column& column : columns)
        outline.push_back({column.x, column.y});
    canvas.Polyline(outline, ink, 1.5);
    texts.Obstacle(outline);
    for (uint64_t c = denseTo + 1; c <= last; ++c)
        if (spectrum.NoMers(c) != 0)
            canvas.Disc({axes.X(double(c)), axes.Y(double(spectrum.NoMers(c)))}, 2, ink);

    // Frame and axis titles.
    DrawFrame(canvas, axes.plotLeft, axes.plotTop, axes.plotRight, axes.plotBottom, ink);
    texts.Obstacle({{axes.plotLeft, axes.plotTop},
                    {axes.plotRight, axes.plotTop},
                    {axes.plotRight, axes.plotBottom},
                    {axes.plotLeft, axes.plotBottom},
                    {axes.plotLeft, axes.plotTop}});
    texts.Fixed({(axes.plotLeft + axes.plotRight) / 2, canvas.Height() - 18},
                "count: occurrences of a k-mer (log scale)", 14, TextAnchor::middle, false, ink);
    texts.Fixed({16, (axes.plotTop + axes.plotBottom) / 2}, "distinct k-mers (log scale)", 14,
                TextAnchor::middle, true, ink);
    const std::string heading =
        CutToWidth(canvas, "k-mer spectrum: " + PlotTitle(title), 16, canvas.Width() - rightMargin - axes.plotLeft);
    texts.Fixed({axes.plotLeft, 20}, heading, 16, TextAnchor::start, false, ink);

    if (figures.hasPeak) {
        // The fitted parabola of log counts around the peak.
        std::vector<PlotPoint> fit;
        // The fit is in natural logarithms of the k-mer numbers, so exp brings it back. Quarter
        // steps keep the curve smooth: from 20 to 24 gives 17 points.
        for (double c = double(figures.fitFrom); c <= double(figures.fitTo) + 1e-9; c += 0.25)
            fit.push_back(
                {axes.X(c), axes.Y(std::exp(figures.fitA * c * c + figures.fitB * c + figures.fitC))});
        // Only a parabola that opens downwards has a maximum to show.
        if (figures.fitA < 0) {
            canvas.Polyline(fit, fitColour, 2.5);
            texts.Obstacle(fit);
        }

        // The left edge of the valley's bin, where the two shaded areas meet while bins are drawn
        // as steps.
        const double valleyX = axes.X(double(figures.valley) - 0.5);
        canvas.Line({valleyX, axes.plotTop + 30}, {valleyX, axes.plotBottom}, ink, 1, true);
        texts.Obstacle({{valleyX, axes.plotTop + 30}, {valleyX, axes.plotBottom}});

        const double errorY = axes.Y(double(spectrum.NoMers(figures.errorPeak)));
        canvas.Disc({axes.X(double(figures.errorPeak)), errorY}, 5, errorColour);

        // The line stands at the fitted coverage, which may lie between counts, while the disc
        // sits on the whole count peakBin; the two can be slightly apart.
        const double peakX = axes.X(figures.peakCoverage);
        const double peakY = axes.Y(double(spectrum.NoMers(figures.peakBin)));
        canvas.Line({peakX, peakY - 34}, {peakX, axes.plotBottom}, solidColour, 1.5, true);
        texts.Obstacle({{peakX, peakY - 34}, {peakX, axes.plotBottom}});
        canvas.Disc({axes.X(double(figures.peakBin)), peakY}, 5, solidColour);
        // The marks' labels, each at the first of its places that is free: the coverage peak's over its
        // line, the valley's beside the top of its line, the error peak's beside its point.
        texts.Label({{{peakX, peakY - 44}, TextAnchor::middle},
                     {{peakX + 6, peakY - 28}, TextAnchor::start},
                     {{peakX - 6, peakY - 28}, TextAnchor::end},
                     {{peakX + 6, axes.plotTop + 14}, TextAnchor::start},
                     {{peakX - 6, axes.plotTop + 14}, TextAnchor::end}},
                    "coverage peak " + Fixed(figures.peakCoverage, 1), 13, solidColour);
        const std::string valleyLabel = "valley " + std::to_string(figures.valley);
        texts.Label({{{valleyX + 4, axes.plotTop + 22}, TextAnchor::start},
                     {{valleyX - 4, axes.plotTop + 22}, TextAnchor::end},
                     {{valleyX + 4, axes.plotTop + 40}, TextAnchor::start},
                     {{valleyX - 4, axes.plotTop + 40}, TextAnchor::end},
                     {{valleyX + 4, axes.plotBottom - 14}, TextAnchor::start}},
                    valleyLabel, 13, ink);
        const double errorX = axes.X(double(figures.errorPeak));
        texts.Label({{{errorX + 10, errorY - 12}, TextAnchor::start},
                     {{errorX + 10, errorY + 14}, TextAnchor::start},
                     {{errorX + 10, errorY + 32}, TextAnchor::start},
                     {{errorX + 10, errorY - 30}, TextAnchor::start}},
                    "error peak", 13, errorColour);
        // Bin 0 means that there is no such peak to mark.
        if (figures.halfPeakBin != 0) {
            const double halfX = axes.X(double(figures.halfPeakBin));
            const double halfY = axes.Y(double(spectrum.NoMers(figures.halfPeakBin)));
            canvas.Disc({halfX, halfY}, 5, halfColour);
            // Centred over its peak unless that runs into the coverage peak's line.
            const std::string label = "heterozygous peak";
            // With the peak at 300, a label 120 wide and the coverage line at 350, the centred end
            // of 360 is cut to 342; with the line at 500 it stays at 360.
            const double rightEnd = std::min(halfX + canvas.TextWidth(label, 13) / 2, peakX - 8);
            texts.Label({{{rightEnd, halfY - 16}, TextAnchor::end},
                         {{halfX - 8, halfY}, TextAnchor::end},
                         {{halfX - 8, halfY + 18}, TextAnchor::end},
                         {{rightEnd, halfY - 34}, TextAnchor::end}},
                        label, 13, halfColour);
        }
    }
}

} // namespace Varnok
