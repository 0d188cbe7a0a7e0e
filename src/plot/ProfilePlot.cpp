#include "plot/ProfilePlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "plot/CoveragePlot.h"
#include "plot/PlotPieces.h"

namespace Varnok {

namespace {

constexpr Rgb white{0xff, 0xff, 0xff}, observedColour{0x7f, 0x9f, 0xbf}, modelColour{0x11, 0x11, 0x11},
    uniqueColour{0x2c, 0xa0, 0x2c};
constexpr Rgb peakColours[HistogramModel::noPeaks] = {
    {0x94, 0x67, 0xbd}, {0x1f, 0x77, 0xb4}, {0xd6, 0x27, 0x28}, {0x8c, 0x56, 0x4b}};
// left leaves room for the vertical axis title and tick labels of up to five characters ("1.25M").
constexpr double left = 100, right = 20, bottom = 56, textSize = 13, rowHeight = 19, headingY = 20,
                 figuresY = 44;

std::string Percent(double share, int digits) {
    return Fixed(100 * share, digits) + "%";
}

std::string BaseSize(double bases) {
    if (bases >= 1e9) return Fixed(bases / 1e9, 3) + " Gbp";
    if (bases >= 1e6) return Fixed(bases / 1e6, 3) + " Mbp";
    if (bases >= 1e3) return Fixed(bases / 1e3, 2) + " kbp";
    return Fixed(bases, 0) + " bp";
}

// 0, 750, 2.5k, 1.5M: a tick value in at most four characters and a suffix.
std::string ShortNumber(double value) {
    static constexpr const char* suffixes[] = {"", "k", "M", "G", "T", "P"};
    int group = 0;
    while (std::abs(value) >= 1000 && group < 5) {
        value /= 1000;
        ++group;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(value * 100) / 100);
    return text + std::string(suffixes[group]);
}

// The least of 1, 2, 5 times a power of ten at or above raw.
double NiceStep(double raw) {
    const double power = std::pow(10.0, std::floor(std::log10(std::max(raw, 1e-300))));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    return 10 * power;
}

// Counts and k-mer numbers to pixels, linear or log10 on both axes.
struct Axes {
    bool log = false;
    double xFrom = 0, xTo = 1, yFrom = 0, yTo = 1;
    double plotLeft = 0, plotRight = 0, plotTop = 0, plotBottom = 0;
    double Scaled(double v, bool isLog) const { return isLog ? std::log10(v) : v; }
    double X(double count) const {
        return plotLeft + (Scaled(count, log) - xFrom) / (xTo - xFrom) * (plotRight - plotLeft);
    }
    // Clamped to the plot: a value above the top is drawn on the top edge, none below the bottom.
    double Y(double noMers) const {
        if (log && noMers <= std::pow(10.0, yFrom)) return plotBottom;
        const double y = plotBottom - (Scaled(noMers, log) - yFrom) / (yTo - yFrom) * (plotBottom - plotTop);
        return std::clamp(y, plotTop, plotBottom);
    }
};

std::vector<std::string> FigureItems(const SpectrumFigures& figures, const GenomeProfile& profile) {
    std::vector<std::string> items;
    if (!profile.fitted) {
        items.push_back("no model: " + profile.reason);
        if (figures.hasPeak) items.push_back("coverage peak " + Fixed(figures.peakCoverage, 2));
        return items;
    }
    const HistogramModel& model = profile.model;
    // A fit that failed its checks gives no lengths, as the verb prints them.
    const auto length = [&](double bases) { return profile.converged ? BaseSize(bases) : std::string("NA"); };
    items.push_back("haploid length " + length(profile.haploidLength));
    items.push_back("repeats " + length(profile.repeatLength));
    items.push_back("unique " + length(profile.uniqueLength));
    if (model.ploidy == 2) items.push_back("heterozygosity " + Percent(model.heterozygosity, 3));
    items.push_back("k-mer coverage " + Fixed(model.coverage, 2));
    items.push_back("error rate " +
                    (profile.errorRateKnown ? Percent(profile.errorRate, 3) : std::string("NA")));
    items.push_back("model fit " + Percent(profile.modelFit, 1));
    items.push_back("duplication " + Percent(model.duplication, 2));
    items.push_back(profile.converged ? "converged" : "not converged: " + profile.reason);
    return items;
}

// The items left to right, as many to a row as fit; returns the rows' number. Draws when draw is true.
int FlowItems(PlotCanvas& canvas, const std::vector<std::string>& items, bool draw) {
    const double room = canvas.Width() - right - left, gap = 22;
    double x = left;
    int row = 0;
    for (const std::string& item : items) {
        const std::string text = CutToWidth(canvas, item, textSize, room);
        const double itemWidth = canvas.TextWidth(text, textSize);
        if (x > left && x + itemWidth > left + room) {
            x = left;
            ++row;
        }
        if (draw) canvas.Text({x, figuresY + rowHeight * row}, text, textSize, TextAnchor::start, false, ink);
        x += itemWidth + gap;
    }
    return items.empty() ? 0 : row + 1;
}

struct Curve {
    std::string label;
    Rgb colour;
    double lineWidth;
    std::vector<double> values; // at counts from, from + 1, ...
};

// A curve as polylines over the counts it is visible at (the log view leaves out values below its floor).
void DrawCurve(PlotCanvas& canvas, const Axes& axes, const Curve& curve, uint64_t from) {
    std::vector<PlotPoint> run;
    const double floor = axes.log ? std::pow(10.0, axes.yFrom) : -1;
    for (size_t i = 0; i <= curve.values.size(); ++i) {
        const bool visible = i < curve.values.size() && curve.values[i] > floor;
        if (visible) run.push_back({axes.X(double(from + i)), axes.Y(curve.values[i])});
        if ((!visible || i == curve.values.size()) && !run.empty()) {
            if (run.size() > 1) canvas.Polyline(run, curve.colour, curve.lineWidth);
            run.clear();
        }
    }
}

// The curves in the order they are drawn: the full model first, thick, so that a part that follows it
// shows on it; then the peaks, the errors and the unique sequence on top.
std::vector<size_t> DrawingOrder(size_t noCurves) {
    std::vector<size_t> order;
    for (size_t i = 0; i < noCurves; ++i)
        order.push_back(i == 0 ? 0 : noCurves - i);
    return order;
}

// The curves that show somewhere, in order: a part that the curves drawn after it cover along its whole
// length (the first peak of ploidy 1 is the unique sequence itself) is neither drawn nor in the legend,
// which would name a curve no one can find. A curve is covered at a count where one drawn later passes
// within half its line width and half a pixel. The full model, the fit itself, always stays.
std::vector<Curve> VisibleCurves(const Axes& axes, const std::vector<Curve>& curves) {
    const double floor = axes.log ? std::pow(10.0, axes.yFrom) : -1;
    const std::vector<size_t> order = DrawingOrder(curves.size());
    std::vector<bool> shows(curves.size(), false);
    if (!shows.empty()) shows[0] = true;
    for (size_t p = 0; p < order.size(); ++p) {
        const Curve& curve = curves[order[p]];
        for (size_t i = 0; i < curve.values.size() && !shows[order[p]]; ++i) {
            if (!(curve.values[i] > floor)) continue;
            const double y = axes.Y(curve.values[i]);
            bool covered = false;
            for (size_t q = p + 1; q < order.size() && !covered; ++q) {
                const Curve& above = curves[order[q]];
                covered = i < above.values.size() && above.values[i] > floor &&
                          std::abs(axes.Y(above.values[i]) - y) <= above.lineWidth / 2 + 0.5;
            }
            shows[order[p]] = !covered;
        }
    }
    std::vector<Curve> visible;
    for (size_t i = 0; i < curves.size(); ++i)
        if (shows[i]) visible.push_back(curves[i]);
    return visible;
}

void DrawTicks(PlotCanvas& canvas, const Axes& axes) {
    if (axes.log) {
        for (int power = int(std::ceil(axes.xFrom)); power <= int(std::floor(axes.xTo)); ++power) {
            const double x = axes.X(std::pow(10.0, power));
            canvas.Line({x, axes.plotTop}, {x, axes.plotBottom}, grid, 1, false);
            // The last label ends at the frame's right edge rather than past the picture's.
            const bool lastTick = power == int(std::floor(axes.xTo));
            canvas.Text({lastTick ? x + 4 : x, axes.plotBottom + 16}, PowerLabel(power), textSize,
                        lastTick ? TextAnchor::end : TextAnchor::middle, false, ink);
        }
        // Every power of ten when they are 20 pixels apart or more, else every second or third.
        const double perPower = (axes.plotBottom - axes.plotTop) / (axes.yTo - axes.yFrom);
        const int every = perPower >= 20 ? 1 : perPower >= 10 ? 2 : 3;
        for (int power = std::max(0, int(std::ceil(axes.yFrom))); power <= int(std::floor(axes.yTo));
             power += every) {
            const double y = axes.Y(std::pow(10.0, power));
            canvas.Line({axes.plotLeft, y}, {axes.plotRight, y}, grid, 1, false);
            canvas.Text({axes.plotLeft - 8, y}, PowerLabel(power), textSize, TextAnchor::end, false, ink);
        }
        return;
    }
    // Linear: a step of 1, 2 or 5 times a power of ten that leaves room for the widest label.
    double xStep = std::max(1.0, NiceStep((axes.xTo - axes.xFrom) / 12));
    const auto xLabelRoom = [&](double step) {
        const double spacing = axes.X(step) - axes.X(0);
        return spacing > canvas.TextWidth(ShortNumber(axes.xTo), textSize) + 12;
    };
    while (!xLabelRoom(xStep))
        xStep = NiceStep(xStep * 1.01);
    for (double v = 0; v <= axes.xTo + 1e-9; v += xStep) {
        const double x = axes.X(v);
        canvas.Line({x, axes.plotTop}, {x, axes.plotBottom}, grid, 1, false);
        canvas.Text({x, axes.plotBottom + 16}, ShortNumber(v), textSize, TextAnchor::middle, false, ink);
    }
    double yStep = NiceStep((axes.yTo - axes.yFrom) / 8);
    while ((axes.plotBottom - axes.plotTop) * yStep / (axes.yTo - axes.yFrom) < 2 * textSize)
        yStep = NiceStep(yStep * 1.01);
    for (double v = 0; v <= axes.yTo + 1e-9; v += yStep) {
        const double y = axes.Y(v);
        canvas.Line({axes.plotLeft, y}, {axes.plotRight, y}, grid, 1, false);
        canvas.Text({axes.plotLeft - 8, y}, ShortNumber(v), textSize, TextAnchor::end, false, ink);
    }
}

// The legend in the plot's top right corner on a white box; its entries one a row.
void DrawLegend(PlotCanvas& canvas, const Axes& axes, const std::vector<Curve>& curves) {
    constexpr double swatch = 22, pad = 8, legendRow = 20;
    double textWidth = canvas.TextWidth("observed", textSize);
    for (const Curve& curve : curves)
        textWidth = std::max(textWidth, canvas.TextWidth(curve.label, textSize));
    const double boxWidth = pad + swatch + 6 + textWidth + pad;
    const double boxHeight = pad + legendRow * double(curves.size() + 1) + pad - 4;
    const double x0 = axes.plotRight - 8 - boxWidth, y0 = axes.plotTop + 8;
    canvas.FillPolygon({{x0, y0}, {x0 + boxWidth, y0}, {x0 + boxWidth, y0 + boxHeight}, {x0, y0 + boxHeight}},
                       white, 0.9);
    canvas.Polyline(
        {{x0, y0}, {x0 + boxWidth, y0}, {x0 + boxWidth, y0 + boxHeight}, {x0, y0 + boxHeight}, {x0, y0}},
        grid, 1);
    double y = y0 + pad + legendRow / 2 - 2;
    const double sx = x0 + pad, tx = sx + swatch + 6;
    canvas.FillPolygon({{sx, y - 5}, {sx + swatch, y - 5}, {sx + swatch, y + 5}, {sx, y + 5}}, observedColour,
                       0.6);
    canvas.Text({tx, y}, "observed", textSize, TextAnchor::start, false, ink);
    for (const Curve& curve : curves) {
        y += legendRow;
        canvas.Line({sx, y}, {sx + swatch, y}, curve.colour, curve.lineWidth, false);
        canvas.Text({tx, y}, curve.label, textSize, TextAnchor::start, false, ink);
    }
}

} // namespace

void ProfilePlot::Draw(PlotCanvas& canvas, const CoverageHistogram& spectrum, const SpectrumFigures& figures,
                       const GenomeProfile& profile, View view, const std::string& title) {
    const std::vector<std::string> items = FigureItems(figures, profile);
    const int rows = FlowItems(canvas, items, false);
    Axes axes;
    axes.log = view == View::log;
    axes.plotLeft = left;
    axes.plotRight = canvas.Width() - right;
    axes.plotTop = figuresY + rowHeight * rows + 4;
    axes.plotBottom = canvas.Height() - bottom;

    const uint64_t last = std::max<uint64_t>(spectrum.LastCount(), 1);
    const HistogramModel& model = profile.model;
    // The counts drawn: every count on the log view; on the linear view to past the model's highest peak
    // (or three times the spectrum's peak without a model).
    uint64_t drawTo = last;
    if (!axes.log) {
        const double reach = profile.fitted    ? double(profile.fitTo) * 1.1
                             : figures.hasPeak ? 3 * figures.peakCoverage
                                               : double(last);
        drawTo = std::clamp<uint64_t>(uint64_t(std::ceil(reach)), 10, std::max<uint64_t>(last, 10));
    }
    const uint64_t modelFrom = profile.fitted ? profile.fitFrom : 1;
    const uint64_t modelTo = profile.fitted ? std::min(drawTo, std::max(profile.fitTo, profile.fitFrom)) : 0;

    std::vector<Curve> curves;
    if (profile.fitted) {
        Curve full{"full model", modelColour, 2.5, {}}, unique{"unique sequence", uniqueColour, 2, {}},
            errors{"errors", errorColour, 2, {}};
        for (uint64_t c = modelFrom; c <= modelTo; ++c) {
            full.values.push_back(model.Total(c));
            unique.values.push_back(model.Unique(c));
            errors.values.push_back(model.Errors(c));
        }
        curves = {full, unique, errors};
        const auto peakMers = model.PeakMers();
        for (int i = 1; i <= HistogramModel::noPeaks; ++i) {
            // A peak of under a thousandth of the genome's k-mers would only crowd the legend.
            if (!(peakMers[size_t(i - 1)] >= std::max(1.0, 1e-3 * model.length))) continue;
            Curve peak{"peak " + std::to_string(i) + "x (" + Fixed(i * model.coverage, 1) + ")",
                       peakColours[i - 1],
                       1.25,
                       {}};
            for (uint64_t c = modelFrom; c <= modelTo; ++c)
                peak.values.push_back(model.Peak(i, c));
            curves.push_back(peak);
        }
    }

    // The k-mer axis: on the linear view up to above the genome's part (from the valley on), the errors'
    // bins running off the top; on the log view up to above the highest bin.
    double highest = 1;
    const uint64_t solidFrom = figures.hasPeak ? figures.valley : 1;
    for (uint64_t c = axes.log ? 1 : solidFrom; c <= drawTo; ++c)
        highest = std::max(highest, double(spectrum.NoMers(c)));
    if (!axes.log && profile.fitted)
        for (uint64_t c = std::max(solidFrom, modelFrom); c <= modelTo; ++c)
            highest = std::max(highest, model.Genome(c));
    if (axes.log) {
        axes.xFrom = std::log10(0.7);
        axes.xTo = std::max(2.0, std::ceil(std::log10(double(last) + 1)));
        axes.yFrom = std::log10(0.5);
        // Just above the highest bin, not at the next power of ten: a tenfold gap of nothing above the
        // data would squeeze it into the lower part.
        axes.yTo = std::log10(highest * 1.6);
    } else {
        axes.xFrom = 0;
        axes.xTo = double(drawTo);
        axes.yFrom = 0;
        axes.yTo = highest * 1.12;
    }

    DrawTicks(canvas, axes);
    // The observed bins as areas over the runs of held counts, and the bins of short runs (single k-mers of
    // repeats at scattered high counts) as points, which an area would join into a flat band at 1. On the
    // linear view an empty bin is a value (0) and every count is one run.
    constexpr uint64_t shortestArea = 8;
    for (uint64_t from = 1; from <= drawTo;) {
        const auto held = [&](uint64_t c) { return !axes.log || spectrum.NoMers(c) != 0; };
        if (!held(from)) {
            ++from;
            continue;
        }
        uint64_t to = from;
        while (to < drawTo && held(to + 1))
            ++to;
        std::vector<PlotPoint> outline;
        for (uint64_t c = from; c <= to; ++c)
            outline.push_back({axes.X(double(c)), axes.Y(double(spectrum.NoMers(c)))});
        if (to - from + 1 >= shortestArea || !axes.log) {
            std::vector<PlotPoint> area = outline;
            area.push_back({outline.back().x, axes.plotBottom});
            area.push_back({outline.front().x, axes.plotBottom});
            canvas.FillPolygon(area, observedColour, 0.45);
            canvas.Polyline(outline, observedColour, 1);
        } else {
            for (const PlotPoint& point : outline)
                canvas.Disc(point, 2, observedColour);
        }
        from = to + 1;
    }
    curves = VisibleCurves(axes, curves);
    for (const size_t i : DrawingOrder(curves.size()))
        DrawCurve(canvas, axes, curves[i], modelFrom);

    DrawFrame(canvas, axes.plotLeft, axes.plotTop, axes.plotRight, axes.plotBottom, ink);
    const std::string scale = axes.log ? " (log scale)" : "";
    canvas.Text({(axes.plotLeft + axes.plotRight) / 2, canvas.Height() - 16},
                "count: occurrences of a k-mer" + scale, 14, TextAnchor::middle, false, ink);
    canvas.Text({16, (axes.plotTop + axes.plotBottom) / 2}, "distinct k-mers" + scale, 14, TextAnchor::middle,
                true, ink);
    const std::string heading =
        std::string("genome profile (") + (axes.log ? "log" : "linear") +
        (profile.fitted ? ", ploidy " + std::to_string(model.ploidy) : std::string()) +
        "): " + PlotTitle(title);
    canvas.Text({left, headingY}, CutToWidth(canvas, heading, 16, canvas.Width() - right - left), 16,
                TextAnchor::start, false, ink);
    FlowItems(canvas, items, true);
    DrawLegend(canvas, axes, curves);
}

} // namespace Varnok
