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
        size_t length = lead < 0x80                   ? 1
                        : lead >= 0xC2 && lead < 0xE0 ? 2
                        : lead >= 0xE0 && lead < 0xF0 ? 3
                        : lead >= 0xF0 && lead < 0xF5 ? 4
                                                      : 0;
        if (length == 0 || at + length > text.size()) return false;
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t i = 1; i < length; ++i) {
            const auto next = static_cast<uint8_t>(text[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE || code == 0xFFFF)
            return false;
        at += length;
    }
    return true;
}

TEST(PlotFilesTest, SvgIsWellFormedForAnyTitleAndName) {
    const WorkDir dir("plot-xml");
    const std::string odd = "r\x01"
                            "e\xE9"
                            "ads<&>.histo"; // a control character, Latin-1, markup
    E2e::WriteText(dir / odd, Fixture("hap_1M_c15_e1"));
    const std::string titles[] = {"", "t\x02it\xFFle \"q\" & <b>", "caf\xC3\xA9 \xE2\x82\xAC"};
    for (const std::string& title : titles) {
        SCOPED_TRACE(title);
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
            EXPECT_EQ(svg.find("<b>"), std::string::npos) << plot;
        }
    }
}

// A plot name that is a FIFO would be replaced by the rename into place: refused before any work, named as
// the plot.
TEST(PlotFilesTest, PlotThatIsAFifoIsRefusedAsThePlot) {
    const WorkDir dir("plot-fifo");
    E2e::WriteText(dir / "h.histo", Fixture("hap_1M_c15_e1"));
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
