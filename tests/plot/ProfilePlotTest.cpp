#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "model/GenomeProfile.h"
#include "model/ProfileTestSupport.h"
#include "plot/CoveragePlot.h"
#include "plot/PlotPieces.h"
#include "plot/PngCanvas.h"
#include "plot/ProfilePlot.h"
#include "plot/RasterCanvas.h"
#include "plot/SvgCanvas.h"

namespace {

using namespace ToolsTest;
using Varnok::CoverageHistogram;
using Varnok::GenomeProfile;
using Varnok::PlotCanvas;
using Varnok::PlotPoint;
using Varnok::ProfilePlot;
using Varnok::Rgb;
using Varnok::TextAnchor;

struct TextBox {
    std::string text;
    double left, top, right, bottom;
};

// Draws on a real canvas and keeps the box of every text: its measured width along the text (placed by
// the anchor), from 0.6 of the size above the middle to 0.8 below it (the descenders), turned for vertical
// text.
class BoxRecordingCanvas : public PlotCanvas {
public:
    explicit BoxRecordingCanvas(PlotCanvas& canvas) : canvas(canvas) {}
    double Width() const override { return canvas.Width(); }
    double Height() const override { return canvas.Height(); }
    void Line(PlotPoint from, PlotPoint to, Rgb color, double width, bool dashed) override {
        canvas.Line(from, to, color, width, dashed);
        Keep(from, to, color);
    }
    void Polyline(const std::vector<PlotPoint>& points, Rgb color, double width) override {
        canvas.Polyline(points, color, width);
        for (size_t i = 1; i < points.size(); ++i)
            Keep(points[i - 1], points[i], color);
    }
    void FillPolygon(const std::vector<PlotPoint>& points, Rgb color, double opacity) override {
        canvas.FillPolygon(points, color, opacity);
    }
    void Disc(PlotPoint centre, double radius, Rgb color) override { canvas.Disc(centre, radius, color); }
    void Text(PlotPoint at, const std::string& text, double size, TextAnchor anchor, bool vertical,
              Rgb color) override {
        canvas.Text(at, text, size, anchor, vertical, color);
        const double along = canvas.TextWidth(text, size);
        const double start = anchor == TextAnchor::start    ? 0
                             : anchor == TextAnchor::middle ? along / 2
                                                            : along;
        if (vertical) // reads upwards: the start is at the bottom
            boxes.push_back(
                {text, at.x - 0.6 * size, at.y - (along - start), at.x + 0.8 * size, at.y + start});
        else
            boxes.push_back({text, at.x - start, at.y - 0.6 * size, at.x - start + along, at.y + 0.8 * size});
    }
    double TextWidth(const std::string& text, double size) const override {
        return canvas.TextWidth(text, size);
    }

    std::vector<TextBox> boxes;
    // The lines drawn, but those of the grid (light grey, behind everything).
    struct Segment {
        PlotPoint from, to;
    };
    std::vector<Segment> segments;

private:
    void Keep(PlotPoint from, PlotPoint to, Rgb color) {
        if (color.r == 0xdd && color.g == 0xdd && color.b == 0xdd) return;
        segments.push_back({from, to});
    }
    PlotCanvas& canvas;
};

// The texts that a line runs through (further than a pixel inside the box), found by walking each line in
// steps of a quarter pixel.
std::string Crossings(const std::vector<TextBox>& boxes,
                      const std::vector<BoxRecordingCanvas::Segment>& segments) {
    std::string problems;
    for (const TextBox& box : boxes)
        for (const auto& segment : segments) {
            const double length = std::hypot(segment.to.x - segment.from.x, segment.to.y - segment.from.y);
            const int steps = std::max(1, int(std::ceil(length * 4)));
            bool crossed = false;
            for (int i = 0; i <= steps && !crossed; ++i) {
                const double t = double(i) / steps;
                const double x = segment.from.x + t * (segment.to.x - segment.from.x);
                const double y = segment.from.y + t * (segment.to.y - segment.from.y);
                crossed = x > box.left + 1 && x < box.right - 1 && y > box.top + 1 && y < box.bottom - 1;
            }
            if (crossed) {
                problems += "a line crosses \"" + box.text + "\"; ";
                break;
            }
        }
    return problems;
}

std::string Overlaps(const std::vector<TextBox>& boxes, double width, double height) {
    std::string problems;
    for (size_t i = 0; i < boxes.size(); ++i) {
        const TextBox& a = boxes[i];
        if (a.left < 0 || a.top < 0 || a.right > width || a.bottom > height)
            problems += "\"" + a.text + "\" leaves the picture; ";
        for (size_t j = i + 1; j < boxes.size(); ++j) {
            const TextBox& b = boxes[j];
            if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
                problems += "\"" + a.text + "\" overlaps \"" + b.text + "\"; ";
        }
    }
    return problems;
}

// The canvases the verbs draw on: SVG, the own raster and, in a build with cairo, cairo's.
enum class CanvasKind { svg, raster, cairo };

std::vector<CanvasKind> CanvasKinds() {
#ifdef VARNOK_HAVE_CAIRO
    return {CanvasKind::svg, CanvasKind::raster, CanvasKind::cairo};
#else
    return {CanvasKind::svg, CanvasKind::raster};
#endif
}

std::unique_ptr<PlotCanvas> MakeCanvas(CanvasKind kind, int width, int height) {
#ifdef VARNOK_HAVE_CAIRO
    if (kind == CanvasKind::cairo) return std::make_unique<Varnok::CairoCanvas>(width, height);
#endif
    if (kind == CanvasKind::raster) return std::make_unique<Varnok::RasterCanvas>(width, height);
    return std::make_unique<Varnok::SvgCanvas>(width, height);
}

const char* NameOf(CanvasKind kind) {
    return kind == CanvasKind::svg ? " svg" : kind == CanvasKind::raster ? " raster" : " cairo";
}

struct PlotInput {
    std::string name;
    std::string text; // a histogram text
    int ploidy;
};

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The histograms of the bench's data sets and of simulated reads, and inputs that give no fit or a poor one.
std::vector<PlotInput> Inputs() {
    std::vector<PlotInput> inputs;
    const std::filesystem::path folder =
        std::filesystem::path(VARNOK_SOURCE_DIR) / "tests/model/data/profile";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // bench_*: the counter's histograms of bench/scale_bench.sh's sets (ART reads of small2, bact, big).
        inputs.push_back({name, ReadText(entry.path()), name.starts_with("dip") ? 2 : 1});
        inputs.push_back({name + " as ploidy " + (name.starts_with("dip") ? "1" : "2"), inputs.back().text,
                          name.starts_with("dip") ? 1 : 2});
    }
    inputs.push_back({"errors only", "1\t1000000\n2\t30000\n3\t900\n4\t20\n", 1});
    inputs.push_back({"one count", "7\t5000\n", 2});
    // Near the largest histogram there is: 1.7e19 occurrences, 2^64 being refused.
    inputs.push_back({"huge numbers", "1\t900000000000000000\n2\t1\n40\t400000000000000000\n", 1});
    inputs.push_back({"high counts", "1\t100\n5000\t200000\n5001\t230000\n5002\t200000\n10001\t7\n", 1});
    return inputs;
}

TEST(ProfilePlotLayout, NoTwoTextsOverlapOnAnyInput) {
    const std::vector<PlotInput> inputs = Inputs();
    ASSERT_GE(inputs.size(), 20u);
    for (const PlotInput& input : inputs) {
        const CoverageHistogram spectrum = CoverageHistogram::FromHistogramText(input.text, input.name);
        const Varnok::SpectrumFigures figures = spectrum.Estimate();
        const GenomeProfile profile = GenomeProfile::Fit(spectrum, figures, input.ploidy, 25);
        for (const ProfilePlot::View view : {ProfilePlot::View::linear, ProfilePlot::View::log})
            for (const CanvasKind kind : CanvasKinds())
                for (const std::string& title : {input.name, std::string(200, 'x')}) {
                    // The long title at the smallest size --width and --height allow, the other at the
                    // default one.
                    const bool smallest = title.size() == 200;
                    const std::unique_ptr<PlotCanvas> canvas =
                        MakeCanvas(kind, smallest ? ProfilePlot::minWidth : ProfilePlot::width,
                                   smallest ? ProfilePlot::minHeight : ProfilePlot::height);
                    BoxRecordingCanvas recorder(*canvas);
                    ProfilePlot::Draw(recorder, spectrum, figures, profile, view, title);
                    const std::string where =
                        input.name + (view == ProfilePlot::View::log ? " log" : " linear") + NameOf(kind);
                    EXPECT_EQ(Overlaps(recorder.boxes, recorder.Width(), recorder.Height()), "") << where;
                    // The legend names every curve drawn; the heading holds the figures.
                    std::string texts;
                    for (const TextBox& box : recorder.boxes)
                        texts += box.text + "\n";
                    EXPECT_NE(texts.find("observed\n"), std::string::npos) << where;
                    if (profile.fitted) {
                        EXPECT_NE(texts.find("full model\n"), std::string::npos) << where;
                        EXPECT_NE(texts.find("haploid length "), std::string::npos) << where;
                        // The parts show on every spectrum of reads (the data folder's); the made-up inputs'
                        // fits may hide one under the full model or below the axis.
                        if (input.name.find(".histo") != std::string::npos) {
                            for (const char* label : {"unique sequence\n", "errors\n"})
                                EXPECT_NE(texts.find(label), std::string::npos) << where << ": " << label;
                        }
                        // The legend names only curves that show: the first peak of ploidy 1 is the unique
                        // sequence, drawn over it; that of a diploid genome's heterozygous k-mers shows.
                        if (profile.converged && profile.model.ploidy == 2 && input.name.starts_with("dip")) {
                            EXPECT_NE(texts.find("peak 1x"), std::string::npos) << where;
                        }
                        if (profile.model.ploidy == 1) {
                            EXPECT_EQ(texts.find("peak 1x"), std::string::npos) << where;
                        }
                    } else {
                        EXPECT_NE(texts.find("no model: "), std::string::npos) << where;
                    }
                }
    }
}

TEST(SpectrumPlotLayout, NoTwoTextsOverlapOnAnyInput) {
    for (const PlotInput& input : Inputs())
        for (const CanvasKind kind : CanvasKinds()) {
            const CoverageHistogram spectrum = CoverageHistogram::FromHistogramText(input.text, input.name);
            // The default size, and the smallest --width and --height allow.
            for (const auto& [width, height] :
                 {std::pair{Varnok::CoveragePlot::width, Varnok::CoveragePlot::height},
                  std::pair{Varnok::CoveragePlot::minWidth, Varnok::CoveragePlot::minHeight}}) {
                const std::unique_ptr<PlotCanvas> canvas = MakeCanvas(kind, width, height);
                BoxRecordingCanvas recorder(*canvas);
                // With the caveat of a spectrum no genome's model fits, for the inputs that have a peak.
                Varnok::CoveragePlot::Draw(recorder, spectrum, spectrum.Estimate(), input.name,
                                           input.ploidy == 2 ? "no genome model fits the spectrum (the model "
                                                               "explains only 70.4% of the counts): the "
                                                               "figures may be no genome's"
                                                             : "");
                EXPECT_EQ(Overlaps(recorder.boxes, recorder.Width(), recorder.Height()), "")
                    << input.name << NameOf(kind) << " " << width;
                // No line runs through a text: the marks' labels move off the data and the lines.
                EXPECT_EQ(Crossings(recorder.boxes, recorder.segments), "")
                    << input.name << NameOf(kind) << " " << width;
            }
        }
}

} // namespace

namespace {

size_t Occurrences(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// The log view's k-mer axis ends just above the highest bin, not at the next power of ten; the sparse bins
// of a high tail are points, not an area joined into a flat band at 1.
TEST(ProfilePlotLayout, LogViewEndsNearTheDataAndDrawsSparseBinsAsPoints) {
    std::string text = BinsText(ModelBins(
        [] {
            Varnok::HistogramModel model;
            model.length = 2e6;
            model.coverage = 30;
            model.overdispersion = 0.05;
            model.errorScale = 3e6;
            model.errorMean = 0.1;
            return model;
        }(),
        0));
    const int scattered[] = {400, 431, 470, 503, 560, 611, 700, 702, 815, 990};
    for (const int c : scattered)
        text += std::to_string(c) + "\t1\n";
    const CoverageHistogram spectrum = CoverageHistogram::FromHistogramText(text, "tail");
    const Varnok::SpectrumFigures figures = spectrum.Estimate();
    const GenomeProfile profile = GenomeProfile::Fit(spectrum, figures, 1, 25);
    Varnok::SvgCanvas canvas(ProfilePlot::width, ProfilePlot::height);
    ProfilePlot::Draw(canvas, spectrum, figures, profile, ProfilePlot::View::log, "tail");
    const std::string svg = canvas.Document();
    EXPECT_EQ(Occurrences(svg, "<circle"), std::size(scattered));
    // The axis ends above the highest bin by less than a power of ten: its last label is the power at or
    // below it, the next one is not drawn.
    double highest = 0;
    for (uint64_t c = 1; c <= Varnok::CoverageHistogram::maxCount; ++c)
        highest = std::max(highest, double(spectrum.NoMers(c)));
    const int top = int(std::floor(std::log10(highest)));
    const auto label = [](int power) {
        std::string text = ">"; // appended: g++ 12 warns falsely on ">" + a string
        text += Varnok::PowerLabel(power);
        text += "<";
        return text;
    };
    EXPECT_NE(svg.find(label(top)), std::string::npos) << highest;
    EXPECT_EQ(svg.find(label(top + 1)), std::string::npos) << highest;
}

} // namespace
