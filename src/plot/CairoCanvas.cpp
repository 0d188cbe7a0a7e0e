/*
 * Draws plot shapes and text through one cairo context onto an RGB image in memory and turns its
 * pixels into a PNG. The constructor sets the white ground, font and round joins that the later
 * calls build on. Each drawing call starts its own path and sets its own colour, so the calls can
 * come in any order and later ones paint over earlier ones.
 */
#ifdef VARNOK_HAVE_CAIRO
#include "plot/CairoCanvas.h"

#include <cairo.h>

#include <new>

#include "plot/PlotPieces.h"
#include "plot/PngEncoder.h"

namespace Varnok {

namespace {

void SetColour(cairo_t* context, Rgb color, double alpha = 1) {
    cairo_set_source_rgba(context, color.r / 255.0, color.g / 255.0, color.b / 255.0, alpha);
}

// The new path drops points left by earlier calls; with no current point, cairo takes the first
// line_to as a move_to.
void Path(cairo_t* context, const std::vector<PlotPoint>& points) {
    cairo_new_path(context);
    for (const PlotPoint& p : points)
        cairo_line_to(context, p.x, p.y);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps the patterns of the faces it matched for the life of the process; LeakSanitizer would
// report them at exit in every sanitizer build that draws text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

CairoCanvas::CairoCanvas(int width, int height)
    : width(width), height(height), surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
      context(cairo_create(surface)) {
    // cairo_create returns a context in an error state, not null, when the surface failed, so one
    // check covers both. The destructor does not run after a throwing constructor, hence the
    // release by hand.
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(context);
        cairo_surface_destroy(surface);
        throw std::bad_alloc();
    }
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    cairo_select_font_face(context, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
}

CairoCanvas::~CairoCanvas() {
    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

void CairoCanvas::Line(PlotPoint from, PlotPoint to, Rgb color, double lineWidth, bool dashed) {
    static constexpr double dashes[] = {6, 4};
    cairo_set_dash(context, dashes, dashed ? 2 : 0, 0);
    Polyline({from, to}, color, lineWidth);
    // The dash pattern stays in the context and Polyline does not set it; without this reset later
    // lines would be dashed too.
    cairo_set_dash(context, dashes, 0, 0);
}

void CairoCanvas::Polyline(const std::vector<PlotPoint>& points, Rgb color, double lineWidth) {
    if (points.size() < 2) return;
    Path(context, points);
    SetColour(context, color);
    cairo_set_line_width(context, lineWidth);
    cairo_stroke(context);
}

void CairoCanvas::FillPolygon(const std::vector<PlotPoint>& points, Rgb color, double opacity) {
    if (points.size() < 3) return;
    Path(context, points);
    cairo_close_path(context);
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_EVEN_ODD);
    SetColour(context, color, opacity);
    cairo_fill(context);
}

void CairoCanvas::Disc(PlotPoint centre, double radius, Rgb color) {
    // Without a new path, cairo_arc would first draw a line from the current point to the circle.
    cairo_new_path(context);
    cairo_arc(context, centre.x, centre.y, radius, 0, 6.283185307179586);
    SetColour(context, color);
    cairo_fill(context);
}

// Anchored along the text; the baseline lies 0.35 of the size below the middle, half DejaVu's capitals.
void CairoCanvas::Text(PlotPoint at, const std::string& text, double size, TextAnchor anchor, bool vertical,
                       Rgb color) {
    const double along = TextWidth(text, size);
    // The distance the text starts before the anchor: for a width of 80 it is 0, 40 or 80.
    const double shift = anchor == TextAnchor::start ? 0 : anchor == TextAnchor::middle ? along / 2 : along;
    cairo_save(context);
    // The origin moves to the anchor before the turn, so vertical text rotates about that point
    // and reads upwards; shift and baseline offset then follow the text's own axes.
    cairo_translate(context, at.x, at.y);
    if (vertical) cairo_rotate(context, -1.5707963267948966);
    cairo_set_font_size(context, size);
    cairo_move_to(context, -shift, 0.35 * size);
    SetColour(context, color);
    // cairo refuses invalid UTF-8, and would then draw nothing more on this context.
    cairo_show_text(context, DrawableText(text).c_str());
    cairo_restore(context);
}

double CairoCanvas::TextWidth(const std::string& text, double size) const {
    cairo_save(context);
    cairo_set_font_size(context, size);
    cairo_text_extents_t extents;
    cairo_text_extents(context, DrawableText(text).c_str(), &extents);
    cairo_restore(context);
    return extents.x_advance;
}

std::string CairoCanvas::Png(int dpi) const {
    // Finishes pending drawing before the pixels are read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    // RGB24: a 32-bit native-endian word a pixel, red in bits 23..16, green 15..8, blue 7..0.
    for (int y = 0; y < height; ++y) {
        // Rows are found by the stride, as cairo may pad them beyond four bytes a pixel.
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            p[0] = uint8_t(row[x] >> 16);
            p[1] = uint8_t(row[x] >> 8);
            p[2] = uint8_t(row[x]);
        }
    }
    return PngEncoder::Encode(uint32_t(width), uint32_t(height), rgb, dpi);
}

} // namespace Varnok
#endif
