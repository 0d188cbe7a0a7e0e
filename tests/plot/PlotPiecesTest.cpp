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
        ++measured;
        return size * double(text.size());
    }
    mutable int measured = 0;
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

// A long title costs a few measurements, not one a character (which made a title of 100,000 characters
// take a minute to draw as PNG), and is cut at a character's boundary.
TEST(PlotPiecesTest, CutToWidthMeasuresAFewTimes) {
    const MeasuringCanvas canvas;
    const std::string text(100000, 'x');
    EXPECT_EQ(Varnok::CutToWidth(canvas, text, 10, 100), "xxxxxxx...");
    EXPECT_LE(canvas.measured, 20);
    // "é" is two bytes: the cut falls before it or after it, never inside.
    for (double room = 40; room <= 120; room += 10) {
        const std::string cut =
            Varnok::CutToWidth(canvas, "ab\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" "cdefghij", 10, room);
        EXPECT_EQ(Varnok::DrawableText(cut), cut) << room;
    }
}

TEST(PlotPiecesTest, DrawableTextIsValidUtf8WithoutControls) {
    const std::string bad = "\xEF\xBF\xBD"; // U+FFFD
    const std::pair<std::string, std::string> cases[] = {
        {"plain title", "plain title"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"}, // 2, 3, 4 bytes
        {"a\x01"
         "b",
         "a" + bad + "b"}, // a control character
        {"tab\there\nnewline\x7F", "tab" + bad + "here" + bad + "newline" + bad},
        {"latin1 \xE9t\xE9", "latin1 " + bad + "t" + bad}, // not UTF-8
        {"\xC3", bad},                                     // cut short
        {"\xC0\xAF", bad + bad},                           // overlong
        {"\xED\xA0\x80", bad + bad + bad},                 // a surrogate
        {"\xEF\xBF\xBE", bad + bad + bad},                 // U+FFFE, no XML character
        {"\xF4\x90\x80\x80", bad + bad + bad + bad},       // above U+10FFFF
        {bad, bad},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Varnok::DrawableText(text), expected) << text;
}

TEST(PlotPiecesTest, PlotTitleIsCutAfterTheSameCharacters) {
    EXPECT_EQ(Varnok::PlotTitle("reads.fq"), "reads.fq");
    const std::string exact(Varnok::maxTitleCharacters, 'a');
    EXPECT_EQ(Varnok::PlotTitle(exact), exact);
    const std::string longer = exact + "b";
    EXPECT_EQ(Varnok::PlotTitle(longer), std::string(Varnok::maxTitleCharacters - 3, 'a') + "...");
    // Characters, not bytes: sixty "é" are cut after 53 of them.
    std::string accents;
    for (int i = 0; i < 60; ++i)
        accents += "\xC3\xA9";
    EXPECT_EQ(Varnok::PlotTitle(accents), accents.substr(0, 2 * (Varnok::maxTitleCharacters - 3)) + "...");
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
