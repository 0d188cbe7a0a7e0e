/*
 * Turns each drawing call into at most one SVG element appended to a shared string, so later
 * shapes paint over earlier ones. The helpers at the top format numbers, colours, point lists and
 * text for the attributes and content. Asking for the document wraps what has been collected so
 * far and leaves it in place.
 */
#include "plot/SvgCanvas.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "plot/PlotPieces.h"

namespace Varnok {

namespace {

// Coordinates to a tenth of a pixel: enough for the eye, and it keeps the file small.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string s = text;
    // 12.0 is written as 12; -0.04 prints as -0.0, is cut to -0 here and ends as a plain 0 below.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s == "-0" ? "0" : s;
}

std::string Colour(Rgb color) {
    // Holds exactly the # sign, six hex digits and the terminating zero, so no component may
    // exceed 255.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color.r, color.g, color.b);
    return text;
}

std::string Points(const std::vector<PlotPoint>& points) {
    std::string text;
    for (const PlotPoint& p : points) {
        // The space goes before each pair but the first: (1, 2) and (3.5, 4) give 1,2 3.5,4.
        if (!text.empty()) text += ' ';
        text += Number(p.x) + "," + Number(p.y);
    }
    return text;
}

// XML text: the characters that would end it escaped, and whatever XML does not allow replaced.
std::string Escaped(const std::string& text) {
    std::string escaped;
    // Going byte by byte keeps UTF-8 intact: the bytes of a multi-byte character are all 0x80 or
    // above and match none of the tests.
    for (char c : DrawableText(text)) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else if (c == '"')
            escaped += "&quot;";
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

void SvgCanvas::Line(PlotPoint from, PlotPoint to, Rgb color, double lineWidth, bool dashed) {
    body += "<line x1=\"" + Number(from.x) + "\" y1=\"" + Number(from.y) + "\" x2=\"" + Number(to.x) +
            "\" y2=\"" + Number(to.y) + "\" stroke=\"" + Colour(color) + "\" stroke-width=\"" +
            Number(lineWidth) + "\"" + (dashed ? " stroke-dasharray=\"6,4\"" : "") + "/>\n";
}

void SvgCanvas::Polyline(const std::vector<PlotPoint>& points, Rgb color, double lineWidth) {
    if (points.size() < 2) return;
    body += "<polyline fill=\"none\" stroke=\"" + Colour(color) + "\" stroke-width=\"" + Number(lineWidth) +
            "\" stroke-linejoin=\"round\" points=\"" + Points(points) + "\"/>\n";
}

void SvgCanvas::FillPolygon(const std::vector<PlotPoint>& points, Rgb color, double opacity) {
    // Fewer than three points enclose no area, so no element is written.
    if (points.size() < 3) return;
    body += "<polygon fill=\"" + Colour(color) + "\" fill-opacity=\"" + Number(opacity) +
            "\" fill-rule=\"evenodd\" stroke=\"none\" points=\"" + Points(points) + "\"/>\n";
}

void SvgCanvas::Disc(PlotPoint centre, double radius, Rgb color) {
    body += "<circle cx=\"" + Number(centre.x) + "\" cy=\"" + Number(centre.y) + "\" r=\"" + Number(radius) +
            "\" fill=\"" + Colour(color) + "\"/>\n";
}

void SvgCanvas::Text(PlotPoint at, const std::string& text, double size, TextAnchor anchor, bool vertical,
                     Rgb color) {
    // Indexed by the value of the anchor, so the order must match that of the TextAnchor
    // enumerators.
    static constexpr const char* anchors[] = {"start", "middle", "end"};
    // The baseline sits about a third of the size below the middle of a line of text.
    const double drop = 0.35 * size;
    // Turned by -90 degrees, the text has its lower side on the right, so the drop moves x instead
    // of y: 3.5 pixels at size 10.
    const PlotPoint baseline = vertical ? PlotPoint{at.x + drop, at.y} : PlotPoint{at.x, at.y + drop};
    body += "<text x=\"" + Number(baseline.x) + "\" y=\"" + Number(baseline.y) + "\" font-size=\"" +
            Number(size) + "\" text-anchor=\"" + anchors[static_cast<int>(anchor)] + "\" fill=\"" +
            Colour(color) + "\"";
    // Rotating about the baseline point itself keeps the anchored end of the text where it was
    // put.
    if (vertical) body += " transform=\"rotate(-90 " + Number(baseline.x) + " " + Number(baseline.y) + ")\"";
    body += '>';
    body += Escaped(text);
    body += "</text>\n";
}

// An estimate, as the viewer picks the font: each character counts as 0.56 of the size, so two
// characters at size 10 give 11.2.
double SvgCanvas::TextWidth(const std::string& text, double size) const {
    // A character a byte, less the continuation bytes of UTF-8.
    const auto continuations = std::count_if(text.begin(), text.end(),
                                             [](char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; });
    return 0.56 * size * static_cast<double>(text.size() - static_cast<size_t>(continuations));
}

// The white rectangle comes before the body, or it would cover the drawing.
std::string SvgCanvas::Document() const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
           Number(width) + "\" height=\"" + Number(height) + "\" viewBox=\"0 0 " + Number(width) + " " +
           Number(height) + "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n" +
           "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n" + body + "</svg>\n";
}

} // namespace Varnok
