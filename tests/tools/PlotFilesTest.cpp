/*
 * Runs spectrum and profile on a histogram and inspects the plot files they write. The SVG text is
 * checked by a small UTF-8 and XML character reader, and PNG sizes are read straight from the
 * chunk bytes, so neither check relies on the program's own code. Other tests give sizes out of
 * range, or a FIFO in a plot's place, and expect the exact message with no new file in the
 * directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tools/ToolsTestSupport.h"

// The plot files of spectrum and profile as a paper needs them: well-formed whatever the title and the
// input's name hold.

namespace {

using namespace ToolsTest;

std::string Fixture(const std::string& name) {
    return E2e::ReadFile(std::string(VARNOK_SOURCE_DIR) + "/tests/model/data/profile/" + name + ".histo");
}

// True when text is UTF-8 of characters XML 1.0 allows (written here without the program's code).
bool IsXmlText(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<uint8_t>(text[at]);
        // Length 0 marks a byte that cannot start a character: 0x80 to 0xBF are continuation
        // bytes, 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 upwards would pass
        // 0x10FFFF.
        size_t length = lead < 0x80                   ? 1
                        : lead >= 0xC2 && lead < 0xE0 ? 2
                        : lead >= 0xE0 && lead < 0xF0 ? 3
                        : lead >= 0xF0 && lead < 0xF5 ? 4
                                                      : 0;
        // Also stops a character cut off by the end of the text, so the loop below never reads
        // past it.
        if (length == 0 || at + length > text.size()) return false;
        // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For E2 82 AC the code goes from 0x2 to 0x82 to 0x20AC, the euro sign.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t i = 1; i < length; ++i) {
            const auto next = static_cast<uint8_t>(text[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length: a smaller code was written with more bytes than it needs. E0 80 80,
        // for instance, decodes to 0, below 0x800, and is refused.
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        // XML 1.0 allows only tab, line feed and carriage return below 0x20, and excludes 0xFFFE
        // and 0xFFFF even as valid UTF-8.
        if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE || code == 0xFFFF)
            return false;
        at += length;
    }
    return true;
}

TEST(PlotFilesTest, SvgIsWellFormedForAnyTitleAndName) {
    const WorkDir dir("plot-xml");
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, \x01e
    // would be read as one escape, and \xE9 would swallow the a and d of "ads".
    const std::string odd = "r\x01"
                            "e\xE9"
                            "ads<&>.histo"; // a control character, Latin-1, markup
    E2e::WriteText(dir / odd, Fixture("hap_1M_c15_e1"));
    // An empty title stands for a run without --title. The second holds a control character, a
    // byte that is not UTF-8, quotes and markup; the third is valid UTF-8 beyond ASCII, with
    // characters of two and three bytes.
    const std::string titles[] = {"", "t\x02it\xFFle \"q\" & <b>", "caf\xC3\xA9 \xE2\x82\xAC"};
    for (const std::string& title : titles) {
        SCOPED_TRACE(title);
        // --force is needed because every title writes to the same plot names.
        std::vector<std::string> spectrum = {"spectrum", dir / odd, "-o", dir / "s.svg", "--force"};
        std::vector<std::string> profile = {"profile", dir / odd, "-k", "25", "-o", dir / "p", "--force"};
        if (!title.empty()) {
            spectrum.insert(spectrum.end(), {"--title", title});
            profile.insert(profile.end(), {"--title", title});
        }
        ASSERT_EQ(RunTools(spectrum, dir).status, 0);
        ASSERT_EQ(RunTools(profile, dir).status, 0);
        for (const char* plot : {"s.svg", "p.linear.svg", "p.log.svg"}) {
            const std::string svg = E2e::ReadFile(dir / plot);
            EXPECT_TRUE(IsXmlText(svg)) << plot;
            EXPECT_NE(svg.find("</svg>"), std::string::npos) << plot;
            // The second title contains <b>, which must not reach the SVG as a raw tag.
            EXPECT_EQ(svg.find("<b>"), std::string::npos) << plot;
        }
    }
}

// Needs four bytes from at onwards. The cast stops a char above 0x7F from being sign-extended over
// the higher bits; 00 00 2E 23 gives 11811.
uint32_t BigEndianWord(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// The width and height of a PNG (its IHDR), and its pixels a metre (pHYs; 0 without one).
struct PngSize {
    uint32_t width, height, perMetre;
    bool operator==(const PngSize&) const = default;
};
// A PNG starts with an 8-byte signature and a 4-byte chunk length, so the type IHDR is at 12, the
// width at 16 and the height at 20. In pHYs the horizontal pixels per unit follow the four letters
// of the type.
PngSize SizeOfPng(const std::string& png) {
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    const size_t physical = png.find("pHYs");
    return {BigEndianWord(png, 16), BigEndianWord(png, 20),
            physical == std::string::npos ? 0 : BigEndianWord(png, physical + 4)};
}

// --width and --height size the plots, --dpi records the PNG's resolution and draws at DPI / 96 of the
// size, so that the plots at 300 dpi are as the default ones with three times the pixels.
TEST(PlotFilesTest, WidthHeightAndDpiSizeThePlots) {
    const WorkDir dir("plot-size");
    E2e::WriteText(dir / "h.histo", Fixture("hap_1M_c15_e1"));
    const std::string h = dir / "h.histo";
    // The third number is the resolution in pixels a metre, DPI / 0.0254 rounded: 300 gives 11811
    // and 192 gives 7559. With --dpi 192 and no size, the default 880 by 580 doubles to 1760 by
    // 1160, as 192 / 96 is 2.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> plots;
        PngSize size; // for an SVG: its width and height
    } cases[] = {
        {{"spectrum", h, "-o", dir / "s.png"}, {"s.png"}, {880, 580, 0}},
        {{"spectrum", h, "-o", dir / "s.png", "--width", "1200", "--height", "700"},
         {"s.png"},
         {1200, 700, 0}},
        {{"spectrum", h, "-o", dir / "s.png", "--dpi", "300", "--width", "2700", "--height", "1800"},
         {"s.png"},
         {2700, 1800, 11811}},
        // Without a size, a resolution keeps the layout: the default size at 96 dpi, in more pixels.
        {{"spectrum", h, "-o", dir / "s.png", "--dpi", "192"}, {"s.png"}, {1760, 1160, 7559}},
        {{"spectrum", h, "-o", dir / "s.svg", "--width", "1000", "--height", "640"},
         {"s.svg"},
         {1000, 640, 0}},
        {{"profile", h, "-k", "25", "-o", dir / "p", "--png", "--dpi", "300", "--width", "3000", "--height",
          "2000"},
         {"p.linear.png", "p.log.png"},
         {3000, 2000, 11811}},
        {{"profile", h, "-k", "25", "-o", dir / "p", "--width", "700", "--height", "500"},
         {"p.linear.svg", "p.log.svg"},
         {700, 500, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        // Several cases write the same file name, so later ones would otherwise be refused.
        args.push_back("--force");
        const E2e::RunResult run = RunTools(args, dir);
        ASSERT_EQ(run.status, 0) << run.output;
        for (const std::string& plot : c.plots) {
            const std::string bytes = E2e::ReadFile(dir / plot);
            if (plot.ends_with(".png")) {
                EXPECT_EQ(SizeOfPng(bytes), c.size) << plot;
            } else {
                // An SVG states its size as text, so the attributes are searched for as written;
                // perMetre is not used here.
                const std::string attributes = "width=\"" + std::to_string(c.size.width) + "\" height=\"" +
                                               std::to_string(c.size.height) + "\"";
                EXPECT_NE(bytes.find(attributes), std::string::npos) << plot;
            }
        }
    }
}

TEST(PlotFilesTest, BadSizesAreRefusedBeforeAnyWork) {
    const WorkDir dir("plot-size-bad");
    E2e::WriteText(dir / "h.histo", Fixture("hap_1M_c15_e1"));
    const std::string h = dir / "h.histo";
    // The lower limits differ by verb and grow with the resolution: 800 pixels at 96 dpi become
    // 800 * 300 / 96 = 2500 at 300 dpi. The last two cases give a size but no -o, so there is no
    // plot to size.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"spectrum", h, "-o", dir / "s.svg", "--dpi", "300"},
         "varnok-tools spectrum: --dpi 300: for PNG only (an SVG scales without loss)"},
        {{"profile", h, "-k", "25", "-o", dir / "p", "--dpi", "300"},
         "varnok-tools profile: --dpi 300: for PNG only (an SVG scales without loss)"},
        {{"spectrum", h, "-o", dir / "s.png", "--width", "300"},
         "varnok-tools spectrum: --width 300: from 800 to 10000"},
        // At 300 dpi the smallest layout, 800 pixels wide, takes 2500.
        {{"spectrum", h, "-o", dir / "s.png", "--dpi", "300", "--width", "2400"},
         "varnok-tools spectrum: --width 2400: from 2500 to 10000"},
        {{"profile", h, "-k", "25", "-o", dir / "p", "--png", "--height", "20000"},
         "varnok-tools profile: --height 20000: from 480 to 10000"},
        {{"spectrum", h, "-o", dir / "s.png", "--height", "-1"},
         "varnok-tools spectrum: --height -1: from 560 to 10000"},
        {{"spectrum", h, "-o", dir / "s.png", "--dpi", "10"},
         "varnok-tools spectrum: --dpi 10: from 36 to 2400"},
        {{"spectrum", h, "--width", "1000"},
         "varnok-tools spectrum: --width: sizes the plot of -o FILE, give -o"},
        {{"profile", h, "-k", "25", "--dpi", "300"},
         "varnok-tools profile: --dpi: sizes the plots of -o PREFIX, give -o"},
    };
    for (const auto& c : cases) {
        const E2e::RunResult run = RunTools(c.args, dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, c.message + "\n");
        // The histogram must still be alone in the directory, which shows that the refusal came
        // before any plot was begun.
        EXPECT_EQ(Leftovers(dir), std::vector<std::string>{"h.histo"});
    }
}

// A plot name that is a FIFO would be replaced by the rename into place: refused before any work, named as
// the plot.
TEST(PlotFilesTest, PlotThatIsAFifoIsRefusedAsThePlot) {
    const WorkDir dir("plot-fifo");
    E2e::WriteText(dir / "h.histo", Fixture("hap_1M_c15_e1"));
    // Only the log plot's name is taken by a FIFO. The linear plot could still be written, so its
    // absence from the final listing shows that both names are checked before either plot is made.
    ASSERT_EQ(::mkfifo((dir / "p.log.svg").c_str(), 0600), 0);
    const E2e::RunResult run = RunTools({"profile", dir / "h.histo", "-k", "25", "-o", dir / "p"}, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              dir / "p.log.svg" +
                  ": is not a regular file (a device, FIFO, socket or a descriptor's name), which "
                  "the plot renamed into place would replace\n");
    EXPECT_EQ(Leftovers(dir), (std::vector<std::string>{"h.histo", "p.log.svg"}));
}

} // namespace
