/*
 * Builds k-mer count histograms with known coverage and genome size, and checks that the estimates
 * made from them come back within tolerance. Synthetic bins are turned into histogram text, parsed
 * into a CoverageHistogram and estimated; the same bins also go through the spectrum verb, whose
 * printed figures and SVG and PNG plots are then taken apart. Further tests cover the text parser,
 * binning of a real count table, spectra without a peak or a fitting genome model, and failing
 * runs. Each test that touches files has its own WorkDir, and three of them list what is left in
 * it to prove that no stray output remains.
 */
#include <zlib.h>

#include <cmath>

#include "model/CoverageHistogram.h"
#include "platform/VarnokError.h"
#include "tools/HistogramInput.h"
#include "tools/ToolsTestSupport.h"

namespace {

using namespace ToolsTest;
using Varnok::CoverageHistogram;
using Varnok::HistogramInput;

// A histogram made as sequencing makes one: genomeMers k-mers whose counts follow a Poisson (or, with
// dispersion r > 0, a negative binomial of variance λ + λ²/r) of mean coverage, a share heterozygous of them
// at half the coverage and twice as many, and an error tail of errorMers k-mers falling off geometrically.
// With seed 0 every bin holds its expectation, otherwise a Poisson draw around it.
struct SyntheticCase {
    const char* name;
    // A dispersion of 0 selects the Poisson. errorMers is the size of the whole error tail from
    // count 1 on, before minCount cuts any of it off.
    double genomeMers, coverage, dispersion, heterozygous, errorMers;
    uint64_t seed;
    // peakTolerance is absolute, in units of coverage; sizeTolerance applies to the ratio of the
    // estimated size to genomeMers, so 0.02 means two percent of the genome.
    double peakTolerance, sizeTolerance;
    // Last and with a default, so that the rows that cut nothing off can leave it out.
    uint64_t minCount = 1; // the counts below are left out, as a table made with -min leaves them
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failures; without it the struct would be shown as raw bytes.
void PrintTo(const SyntheticCase& s, std::ostream* out) {
    *out << s.name;
}

// The probability that a k-mer is seen c times. It is summed in logarithms and exponentiated once,
// because the factorials and powers would overflow a double for c in the thousands. For the
// negative binomial, mean 30 and r 30 give p = 0.5 and a variance of 30 + 900 / 30 = 60, twice the
// Poisson's.
double CountProbability(double mean, double dispersion, uint64_t c) {
    if (dispersion <= 0) return std::exp(double(c) * std::log(mean) - mean - std::lgamma(double(c) + 1));
    const double r = dispersion, p = mean / (mean + r);
    return std::exp(std::lgamma(double(c) + r) - std::lgamma(r) - std::lgamma(double(c) + 1) +
                    r * std::log(1 - p) + double(c) * std::log(p));
}

// The index is the count itself, so bin 0 exists but stays empty, as do the bins below minCount.
// The generator is seeded from the case, which makes a noisy case repeat its draws on a given
// standard library.
std::vector<uint64_t> SyntheticBins(const SyntheticCase& s) {
    std::mt19937_64 rng(s.seed);
    std::vector<uint64_t> bins(CoverageHistogram::maxCount + 1, 0);
    for (uint64_t c = s.minCount; c <= CoverageHistogram::maxCount; ++c) {
        // The weights 0.75, 0.1875, ... add up to 1 from count 1 on, so the tail holds errorMers
        // in all: with 3e6 of them, 2,250,000 fall in bin 1 and 562,500 in bin 2.
        double expected = s.errorMers * 0.75 * std::pow(0.25, double(c - 1));
        expected += s.genomeMers * (1 - s.heterozygous) * CountProbability(s.coverage, s.dispersion, c);
        // A heterozygous position gives two k-mers, each at half the coverage. Their occurrences
        // add up to those of one k-mer at full coverage, so the expected genome size stays
        // genomeMers whatever the share.
        expected += 2 * s.genomeMers * s.heterozygous * CountProbability(s.coverage / 2, s.dispersion, c);
        // Far from the peaks the expectation can underflow to 0, which std::poisson_distribution
        // does not accept as a mean. Expectations this small are rounded, to 0, in the noisy cases
        // too.
        if (s.seed == 0 || expected < 1e-3)
            bins[c] = static_cast<uint64_t>(std::llround(expected));
        else
            bins[c] = std::poisson_distribution<uint64_t>(expected)(rng);
    }
    return bins;
}

// Writes the bins as count<TAB>k-mers rows, leaving out the empty ones, so the parser has to cope
// with gaps between counts.
std::string HistogramText(const std::vector<uint64_t>& bins) {
    std::string text;
    for (uint64_t c = 1; c < bins.size(); ++c)
        if (bins[c] > 0) text += std::to_string(c) + "\t" + std::to_string(bins[c]) + "\n";
    // The closing row stands for the k-mers above the last bin; the synthetic data puts none
    // there.
    return text + "10001\t0\n";
}

// Values follow the field order of SyntheticCase. PrintsEstimatesAndDrawsSvgAndPng takes the
// fourth row by index and expects its coverage of 15 and size of 1e6, so a row inserted before it
// breaks that test.
const SyntheticCase kSynthetic[] = {
    {"poisson15", 1e6, 15, 0, 0, 3e6, 0, 0.3, 0.02},
    {"poisson40", 5e6, 40, 0, 0, 2e7, 0, 0.3, 0.02},
    {"poisson100", 2e6, 100, 0, 0, 1e7, 0, 0.3, 0.02},
    {"poisson15_noisy", 1e6, 15, 0, 0, 3e6, 7, 0.5, 0.03},
    {"poisson100_noisy", 2e5, 100, 0, 0, 1e6, 11, 1, 0.03},
    {"negbin30", 1e6, 30, 30, 0, 5e6, 0, 0.3, 0.02},
    {"negbin60_noisy", 1e6, 60, 20, 0, 5e6, 5, 1, 0.03},
    {"error_free25", 1e6, 25, 0, 0, 0, 0, 0.3, 0.02},
    {"poisson40_min2", 5e6, 40, 0, 0, 2e7, 0, 0.3, 0.02, 2},
    {"poisson40_min4", 5e6, 40, 0, 0, 2e7, 0, 0.3, 0.02, 4},
    {"diploid60", 1e6, 60, 0, 0.2, 5e6, 0, 1, 0.05},
    {"diploid60_het_higher", 1e6, 60, 0, 0.4, 5e6, 3, 1, 0.05},
};

class SpectrumSynthetic : public ::testing::TestWithParam<SyntheticCase> {};

// Takes each case through the text form rather than filling the histogram directly, so parsing and
// estimation are tested together.
TEST_P(SpectrumSynthetic, EstimatesCoverageAndGenomeSize) {
    const SyntheticCase& s = GetParam();
    const std::vector<uint64_t> bins = SyntheticBins(s);
    const Varnok::SpectrumFigures figures =
        CoverageHistogram::FromHistogramText(HistogramText(bins), "x").Estimate();
    // Stops here on failure, since the figures compared below describe a peak.
    ASSERT_TRUE(figures.hasPeak);
    // The estimate is the peak, where n(c) = n(c-1): the mean for a Poisson, the mean less mean / r for a
    // negative binomial, whose genome size comes out high by as much.
    const double peak = s.dispersion > 0 ? s.coverage * (1 - 1 / s.dispersion) : s.coverage;
    // For negbin30 the peak is expected at 30 * (1 - 1 / 30) = 29, and the size ratio below at 30
    // / 29, about 1.034.
    EXPECT_NEAR(figures.peakCoverage, peak, s.peakTolerance);
    EXPECT_NEAR(figures.genomeSize / s.genomeMers, s.coverage / peak, s.sizeTolerance) << figures.genomeSize;
    if (s.heterozygous > 0) {
        // Compared as doubles: the bin is unsigned, and a difference below zero would wrap.
        EXPECT_NEAR(double(figures.halfPeakBin), s.coverage / 2, 2);
    } else {
        // A bin of 0 means that no half-coverage peak was found; reporting one for a homozygous
        // genome would be a false positive.
        EXPECT_EQ(figures.halfPeakBin, 0u);
    }
    // The valley splits the bins: everything below is error, the rest solid, and nothing is lost.
    uint64_t below = 0, above = 0;
    // A double, as the figure it is compared with, and summed from the valley upward with the
    // valley's own bin included.
    double occurrences = 0;
    for (uint64_t c = 1; c < bins.size(); ++c) {
        (c < figures.valley ? below : above) += bins[c];
        if (c >= figures.valley) occurrences += double(c) * double(bins[c]);
    }
    EXPECT_EQ(figures.errorMers, below);
    EXPECT_EQ(figures.solidMers, above);
    EXPECT_DOUBLE_EQ(figures.solidOccurrences, occurrences);
    // The valley must lie left of the leftmost peak, which is the half-coverage one where there is
    // one; otherwise heterozygous k-mers would be counted as errors.
    EXPECT_LT(figures.valley, figures.halfPeakBin != 0 ? figures.halfPeakBin : figures.peakBin);
    // With an error tail that starts at count 1 or 2, at least the first filled bin must fall on
    // the error side. Error-free cases and the table cut at 4 are exempt.
    if (s.errorMers > 0 && s.minCount < 3) {
        EXPECT_GT(figures.valley, s.minCount);
    }
}

INSTANTIATE_TEST_SUITE_P(Histograms, SpectrumSynthetic, ::testing::ValuesIn(kSynthetic),
                         [](const auto& info) { return std::string(info.param.name); });

// Each bin holds a quarter of the one before, from 2^28 at count 1 down to 2^6 at count 12, so the
// counts never rise again and there is nothing to call a peak.
TEST(Spectrum, ErrorTailAloneHasNoPeak) {
    CoverageHistogram spectrum;
    for (uint64_t c = 1; c <= 12; ++c)
        spectrum.Add(c, uint64_t{1} << (30 - 2 * c));
    const Varnok::SpectrumFigures figures = spectrum.Estimate();
    EXPECT_FALSE(figures.hasPeak);
    EXPECT_EQ(figures.solidMers, 0u);
    // The geometric sum 2^6 + 2^8 + ... + 2^28 = (2^30 - 2^6) / 3 = 357,913,920: without a peak
    // every k-mer counts as an error.
    EXPECT_EQ(figures.errorMers, ((uint64_t{1} << 30) - (uint64_t{1} << 6)) / 3);
}

TEST(Spectrum, HistogramTextRowsAndTheLastRow) {
    // The rows mix tabs, leading and repeated spaces, a carriage return and a blank line, all of
    // which the parser must take.
    const CoverageHistogram spectrum =
        CoverageHistogram::FromHistogramText("1\t5\n 2  7 \r\n\n10000\t3\n10001\t4\n20000 2\n", "h.txt");
    EXPECT_EQ(spectrum.NoMers(1), 5u);
    EXPECT_EQ(spectrum.NoMers(2), 7u);
    EXPECT_EQ(spectrum.NoMers(10000), 3u);
    // The last count is that of the highest filled bin; the two rows above 10000 go to the
    // overflow figures and do not move it.
    EXPECT_EQ(spectrum.LastCount(), 10000u);
    // The counter's last row counts 10001 occurrences a k-mer: a lower bound of what they were.
    EXPECT_EQ(spectrum.OverflowMers(), 6u);
    EXPECT_DOUBLE_EQ(spectrum.OverflowOccurrences(), 4 * 10001.0 + 2 * 20000.0);
}

TEST(Spectrum, BadHistogramLinesNameFileAndLine) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"1\t5\nx\t3\n", "h.txt: line 2: not \"count<TAB>k-mers\""},
        {"1\t5\t6\n", "h.txt: line 1: not \"count<TAB>k-mers\""},
        {"1\n", "h.txt: line 1: not \"count<TAB>k-mers\""},
        {"1\t-5\n", "h.txt: line 1: not \"count<TAB>k-mers\""},
        {"0\t5\n", "h.txt: line 1: count 0 (counts start at 1)"},
        {"3\t5\n\n3\t1\n", "h.txt: line 3: count 3 given twice"},
    };
    for (const auto& c : cases) {
        try {
            CoverageHistogram::FromHistogramText(c.text, "h.txt");
            // Reached only when the parser did not throw. It records the failure without leaving
            // the loop, so the remaining texts are still tried.
            ADD_FAILURE() << c.text << " was taken";
        } catch (const CommonCode::VarnokError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

// A table's spectrum bins its totals as a brute-force count of the same entries does, with the exact
// occurrences of the k-mers above the last bin.
TEST(Spectrum, TableBinsTotals) {
    const WorkDir dir("spectrum-table");
    for (const bool canonical : {true, false}) {
        std::mt19937_64 rng(canonical ? 3 : 4);
        Table table = RandomTable(rng, 21, 3000, canonical, 40);
        // Lifts one k-mer above the last bin, with a total of 12345 in the canonical table and
        // 12000 in the other, whose reverse counts are 0. This is the single overflow k-mer
        // expected below.
        table[table.begin()->first] = {12000, canonical ? 345 : 0};
        // The upper-case extension checks that the kind of table is recognised whatever the case
        // of its name.
        const std::string fileName = dir / (canonical ? "t.cbt" : "t.NCBT");
        WriteTable(fileName, 21, table);
        std::map<uint64_t, uint64_t> expected;
        double overflow = 0;
        for (const auto& [mer, counts] : table) {
            const uint64_t total = counts.first + counts.second;
            if (total <= CoverageHistogram::maxCount)
                ++expected[total];
            else
                overflow += double(total);
        }
        const CoverageHistogram spectrum = HistogramInput::FromFile(fileName);
        for (uint64_t c = 1; c <= CoverageHistogram::maxCount; ++c)
            ASSERT_EQ(spectrum.NoMers(c), expected.contains(c) ? expected[c] : 0) << c;
        EXPECT_EQ(spectrum.OverflowMers(), 1u);
        EXPECT_DOUBLE_EQ(spectrum.OverflowOccurrences(), overflow);
    }
}

// The tag structure of an XML document: every element closed in order, attributes quoted, one root.
bool WellFormedXml(const std::string& text, std::string& problem) {
    // Names of the elements still open, innermost last. The returns below use the comma operator
    // to set problem and yield false in one statement.
    std::vector<std::string> open;
    size_t roots = 0;
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
        const size_t end = text.find('>', at);
        if (end == std::string::npos) return problem = "unclosed tag", false;
        const std::string tag = text.substr(at + 1, end - at - 1);
        // Moved past the tag before any check, so that each continue resumes the search behind it.
        at = end + 1;
        if (tag.starts_with("?")) {
            if (!tag.ends_with("?")) return problem = "bad declaration", false;
            continue;
        }
        if (std::count(tag.begin(), tag.end(), '"') % 2 != 0)
            return problem = "unbalanced quotes in " + tag, false;
        // A closing tag must name the innermost open element: "<a><b></a>" fails at "/a" because b
        // is on top of the stack.
        if (tag.starts_with("/")) {
            if (open.empty() || open.back() != tag.substr(1)) return problem = "stray " + tag, false;
            open.pop_back();
            continue;
        }
        // Stopping at a slash as well lets "<g/>" give the name "g".
        const std::string name = tag.substr(0, tag.find_first_of(" \n/"));
        // An element that begins while nothing is open is a root, a self-closing one included, so
        // two elements side by side at the top are counted as two.
        if (open.empty()) ++roots;
        if (!tag.ends_with("/")) open.push_back(name);
    }
    if (!open.empty()) return problem = "unclosed " + open.back(), false;
    if (roots != 1) return problem = "roots: " + std::to_string(roots), false;
    return true;
}

// Reads four bytes, most significant first: 00 00 01 2C gives 300. The cast to uint8_t keeps a
// byte above 127 from being sign-extended where char is signed. The caller must make sure that at
// + 3 is within the string.
uint32_t BigEndian(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

TEST(CoverageVerb, PrintsEstimatesAndDrawsSvgAndPng) {
    const WorkDir dir("spectrum-verb");
    const std::vector<uint64_t> bins = SyntheticBins(kSynthetic[3]);
    E2e::WriteText(dir / "reads.histo", HistogramText(bins));

    const E2e::RunResult svg = RunTools({"spectrum", dir / "reads.histo", "-o", dir / "plot.svg"}, dir);
    ASSERT_EQ(svg.status, 0) << svg.output;
    const std::vector<std::string> lines = E2e::Lines(svg.output);
    const std::vector<std::string> names = {"valley",      "peak_coverage",     "genome_size", "error_kmers",
                                            "solid_kmers", "solid_occurrences", "error_share"};
    // Must hold before the loop, which indexes names by the line number.
    ASSERT_EQ(lines.size(), names.size()) << svg.output;
    std::map<std::string, double> values;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t tab = lines[i].find('\t');
        ASSERT_EQ(lines[i].substr(0, tab), names[i]);
        values[names[i]] = std::stod(lines[i].substr(tab + 1));
    }
    EXPECT_NEAR(values["peak_coverage"], 15, 0.5);
    EXPECT_NEAR(values["genome_size"] / 1e6, 1, 0.03);
    // The share is printed to four decimals, hence the tolerance.
    EXPECT_NEAR(values["error_share"],
                values["error_kmers"] / (values["error_kmers"] + values["solid_kmers"]), 1e-4);

    const std::string document = E2e::ReadFile(dir / "plot.svg");
    std::string problem;
    EXPECT_TRUE(WellFormedXml(document, problem)) << problem;
    EXPECT_NE(document.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(document.find("genome size: "), std::string::npos);
    EXPECT_NE(document.find("coverage peak 15."), std::string::npos);
    EXPECT_NE(document.find("k-mer spectrum: reads.histo"), std::string::npos);

    // The upper-case extension must select PNG too, and the printed figures must not depend on the
    // format of the plot.
    const E2e::RunResult png = RunTools({"spectrum", dir / "reads.histo", "-o", dir / "plot.PNG"}, dir);
    ASSERT_EQ(png.status, 0) << png.output;
    EXPECT_EQ(png.output, svg.output);
    const std::string bytes = E2e::ReadFile(dir / "plot.PNG");
    // The signature takes 8 bytes, the IHDR chunk 12 + 13 = 25 and the empty IEND chunk 12; a file
    // no longer than that has no room for image data.
    ASSERT_GT(bytes.size(), 8u + 25 + 12);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::vector<std::string> types;
    std::string idat;
    uint32_t width = 0, height = 0;
    // Walks the chunks: 4 bytes of length, 4 of type, the data and 4 of CRC, so each takes 12 +
    // length bytes. Both bounds are asserted before the bytes they cover are read.
    for (size_t at = 8; at < bytes.size();) {
        ASSERT_LE(at + 12, bytes.size());
        const uint32_t length = BigEndian(bytes, at);
        ASSERT_LE(at + 12 + length, bytes.size());
        const std::string type = bytes.substr(at + 4, 4);
        // The CRC covers the type and the data but not the length field, hence the start at + 4
        // and the size length + 4.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length + 4);
        EXPECT_EQ(BigEndian(bytes, at + 8 + length), crc) << type;
        if (type == "IHDR") {
            ASSERT_EQ(length, 13u);
            width = BigEndian(bytes, at + 8);
            height = BigEndian(bytes, at + 12);
            // Eight bits a channel, RGB without alpha, no interlacing: the layout that the pixel
            // loop below relies on. The explicit length keeps the zero bytes, at which a plain C
            // string would end.
            EXPECT_EQ(bytes.substr(at + 16, 5), std::string("\x08\x02\x00\x00\x00", 5));
        }
        if (type == "IDAT") idat += bytes.substr(at + 8, length);
        types.push_back(type);
        at += 12 + length;
    }
    ASSERT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_GT(width, 0u);
    // A row is one filter byte and three bytes a pixel. The spare byte at the end lets image data
    // one byte too long show up in rawSize; anything longer makes uncompress fail.
    std::vector<uint8_t> raw(size_t(height) * (1 + 3 * size_t(width)) + 1);
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
              Z_OK);
    ASSERT_EQ(rawSize, size_t(height) * (1 + 3 * size_t(width)));
    // Every row unfiltered; white around the plot, the spectrum's shades inside it.
    size_t white = 0, coloured = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = &raw[y * (1 + 3 * size_t(width))];
        ASSERT_EQ(row[0], 0);
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + 1 + 3 * x;
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) ++white;
            // Channels that differ mark a coloured pixel, so the black and grey of text and axes
            // are not taken for the spectrum.
            if (p[0] != p[1] || p[1] != p[2]) ++coloured;
        }
    }
    EXPECT_GT(white, size_t(width) * height / 4);
    EXPECT_GT(coloured, size_t(width) * height / 10);
    EXPECT_EQ(Leftovers(dir), (std::vector<std::string>{"plot.PNG", "plot.svg", "reads.histo"}));
}

// Having no peak is a result and not a failure: the status is 0, the plot is still drawn and all
// 1000 + 100 + 10 + 1 = 1111 k-mers count as errors. An eighth line gives the reason.
TEST(CoverageVerb, ErrorTailAlonePrintsNotAvailable) {
    const WorkDir dir("spectrum-na");
    E2e::WriteText(dir / "errors.txt", "1\t1000\n2\t100\n3\t10\n4\t1\n");
    const E2e::RunResult run = RunTools({"spectrum", dir / "errors.txt", "-o", dir / "p.svg"}, dir);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(
        run.output,
        "valley\tNA\npeak_coverage\tNA\ngenome_size\tNA\nerror_kmers\t1111\nsolid_kmers\t0\n"
        "solid_occurrences\t0\nerror_share\t1.0000\nreason\tno coverage peak rises above the error k-mers\n");
    EXPECT_NE(E2e::ReadFile(dir / "p.svg").find("no coverage peak"), std::string::npos);
}

// A spectrum that no genome's model explains (as of reads of high error rates) still gives its figures,
// with the caveat as the last line, where profile gives its reason; a genome's spectrum gives none.
TEST(CoverageVerb, SpectrumNoGenomeModelFitsSaysSo) {
    const WorkDir dir("spectrum-caveat");
    std::string text;
    const auto poisson = [](double mean, int c) {
        return std::exp(-mean + c * std::log(mean) - std::lgamma(c + 1));
    };
    // Peaks at 20 and 55 are in a ratio of 2.75, not the 2 of a heterozygous genome. The 1 added
    // after truncation keeps every row above zero.
    for (int c = 1; c < 150; ++c)
        text +=
            std::to_string(c) + "\t" +
            std::to_string(int64_t(1e6 * poisson(1, c) + 5e5 * poisson(20, c) + 5e5 * poisson(55, c)) + 1) +
            "\n";
    E2e::WriteText(dir / "twopeaks.histo", text);
    E2e::WriteText(dir / "genome.histo", E2e::ReadFile(std::string(VARNOK_SOURCE_DIR) +
                                                       "/tests/model/data/profile/hap_1M_c15_e1.histo"));
    const E2e::RunResult odd = RunTools({"spectrum", dir / "twopeaks.histo", "-o", dir / "odd.svg"}, dir);
    ASSERT_EQ(odd.status, 0) << odd.output;
    const std::vector<std::string> lines = E2e::Lines(odd.output);
    ASSERT_EQ(lines.size(), 8u) << odd.output;
    EXPECT_NE(lines[2], "genome_size\tNA");
    // Only the beginning is compared, which leaves the explained share free to change.
    EXPECT_EQ(lines[7].rfind("reason\tno genome model fits the spectrum (the model explains only ", 0), 0u)
        << lines[7];
    // The plot says so too.
    EXPECT_NE(E2e::ReadFile(dir / "odd.svg").find(">no genome model fits the spectrum ("), std::string::npos);
    const E2e::RunResult genome = RunTools({"spectrum", dir / "genome.histo", "-o", dir / "genome.svg"}, dir);
    ASSERT_EQ(genome.status, 0) << genome.output;
    EXPECT_EQ(E2e::ReadFile(dir / "genome.svg").find("no genome model"), std::string::npos);
    // Seven lines are the figures alone, without a reason line.
    EXPECT_EQ(E2e::Lines(genome.output).size(), 7u) << genome.output;
}

TEST(CoverageVerb, FailuresGiveOneLineAndNoOutput) {
    const WorkDir dir("spectrum-bad");
    E2e::WriteText(dir / "bad.histo", "1\t10\n2\tmany\n");
    E2e::WriteText(dir / "empty.histo", "");
    E2e::WriteText(dir / "short.cbt", "ab");
    // k-mer numbers near 2^63 whose sums would wrap the 64-bit totals.
    E2e::WriteText(dir / "huge.histo", "1\t100\n20\t9223372036854775807\n21\t9223372036854775807\n");
    // Occurrences (count times k-mers) past 2^64, though the k-mers stay below 2^63.
    E2e::WriteText(dir / "wrap.histo", "1\t100\n5\t4611686018427387904\n");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"spectrum", dir / "bad.histo", "-o", dir / "p.svg"}, dir / "bad.histo" + ": line 2: not"},
        {{"spectrum", dir / "empty.histo", "-o", dir / "p.svg"}, dir / "empty.histo" + ": holds no k-mers"},
        {{"spectrum", dir / "short.cbt", "-o", dir / "p.png"},
         dir / "short.cbt" + ": count table is shorter"},
        {{"spectrum", dir / "missing.histo", "-o", dir / "p.svg"}, dir / "missing.histo" + ": cannot open"},
        {{"spectrum", dir / "bad.histo", "-o", dir / "p.jpg"}, "varnok-tools spectrum: -o " + dir / "p.jpg"},
        {{"spectrum"}, "varnok-tools spectrum: needs one TABLE or HISTOGRAM"},
        {{"spectrum", dir / "huge.histo"},
         dir / "huge.histo" + ": line 2: the k-mers add up past 9223372036854775808\n"},
        {{"spectrum", dir / "wrap.histo", "-o", dir / "p.svg"},
         dir / "wrap.histo" +
             ": line 2: the occurrences (count times k-mers) add up past 18446744073709551615\n"},
        {{"profile", dir / "wrap.histo", "-k", "21"},
         dir / "wrap.histo" +
             ": line 2: the occurrences (count times k-mers) add up past 18446744073709551615\n"},
    };
    for (const auto& c : cases) {
        const E2e::RunResult run = RunTools(c.args, dir);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.output.rfind(c.message, 0), 0u) << run.output;
        // Exactly one newline: a second message or a usage text after the error would fail here.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        // Checked after every run, so a plot left behind, even a partial one, is pinned on the
        // case that wrote it.
        EXPECT_EQ(Leftovers(dir), (std::vector<std::string>{"bad.histo", "empty.histo", "huge.histo",
                                                            "short.cbt", "wrap.histo"}));
    }
}

} // namespace
