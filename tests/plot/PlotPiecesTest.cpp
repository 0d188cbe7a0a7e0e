#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plot/PlotPieces.h"

namespace {

using Varnok::PlotPoint;
using Varnok::Rgb;

// Text as wide as size pixels a character; keeps the polylines drawn.
class MeasuringCanvas : public Varnok::PlotCanvas {
public:
    double Width() const override { return 400; }
    double Height() const override { return 300; }
    void Line(PlotPoint, PlotPoint, Rgb, double, bool) override {}
    void Polyline(const std::vector<PlotPoint>& points, Rgb, double width) override {
        polylines.push_back(points);
        widths.push_back(width);
    }
    void FillPolygon(const std::vector<PlotPoint>&, Rgb, double) override {}
    void Disc(PlotPoint, double, Rgb) override {}
    void Text(PlotPoint, const std::string&, double, Varnok::TextAnchor, bool, Rgb) override {}
    double TextWidth(const std::string& text, double size) const override {
        return size * double(text.size());
    }
    std::vector<std::vector<PlotPoint>> polylines;
    std::vector<double> widths;
};

TEST(PlotPiecesTest, PowerLabelNamesEveryPowerOfTen) {
    const std::pair<int, const char*> cases[] = {
        {0, "1"},   {1, "10"},  {2, "100"},   {3, "1k"},  {5, "100k"}, {6, "1M"},    {9, "1G"},
        {12, "1T"}, {15, "1P"}, {17, "100P"}, {18, "1E"}, {19, "10E"}, {21, "1000E"}};
    for (const auto& [power, label] : cases)
        EXPECT_EQ(Varnok::PowerLabel(power), label) << power;
}

TEST(PlotPiecesTest, CutToWidthEndsInDotsOnlyWhenTheTextIsTooWide) {
    const MeasuringCanvas canvas;
    struct Case {
        std::string text;
        double room;
        std::string expected;
    };
    const Case cases[] = {
        {"coverage", 80, "coverage"},                 // fits exactly
        {"coverage", 79, "cove..."},                  // one pixel short: four characters give way to the dots
        {"k-mer spectrum: reads", 100, "k-mer s..."}, // cut again and again
        {"abcdefgh", 1, "a..."},                      // no shorter than four characters
        {"abcd", 1, "abcd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Varnok::CutToWidth(canvas, c.text, 10, c.room), c.expected) << c.text << " in " << c.room;
}

TEST(PlotPiecesTest, DrawFrameClosesTheRectangle) {
    MeasuringCanvas canvas;
    Varnok::DrawFrame(canvas, 10, 20, 110, 220, Rgb{0, 0, 0});
    ASSERT_EQ(canvas.polylines.size(), 1u);
    const std::vector<std::pair<double, double>> expected = {
        {10, 20}, {110, 20}, {110, 220}, {10, 220}, {10, 20}};
    ASSERT_EQ(canvas.polylines[0].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(canvas.polylines[0][i].x, expected[i].first) << i;
        EXPECT_EQ(canvas.polylines[0][i].y, expected[i].second) << i;
    }
    EXPECT_EQ(canvas.widths[0], 1);
}

} // namespace
