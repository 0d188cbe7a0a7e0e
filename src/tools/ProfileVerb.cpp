/*
 * Fits a genome model to the count histogram of a table or a histogram text and prints the figures
 * as name and value lines. RunProfileVerb checks the options and the output places first, then
 * reads the spectrum, estimates its peak and valley, and hands both to the fit. The spectrum,
 * those figures and the fitted profile then feed the plots, the columns file and standard output,
 * in that order, so a failure to write a file comes before the first figure is printed. MerSizeOf
 * opens a table while finding k and leaves it open for the histogram; an empty optional there
 * means that the input is a histogram text.
 */
#include "tools/ProfileVerb.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <iostream>
#include <memory>

#include "model/CoverageHistogram.h"
#include "model/GenomeProfile.h"
#include "platform/AtomicOutput.h"
#include "platform/VarnokError.h"
#include "plot/PlotPieces.h"
#include "plot/ProfilePlot.h"
#include "tools/HistogramInput.h"
#include "tools/PlotFile.h"
#include "tools/TableInput.h"
#include "tools/TextDestination.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {

// The default plot size is plain text here, while the values used are ProfilePlot::width and
// ProfilePlot::height, so a change to one needs the other.
constexpr const char* profileUsage =
    "usage: varnok-tools profile TABLE|HISTOGRAM [--ploidy 1|2] [-k K] [-o PREFIX [--png]] [--tsv FILE]\n"
    "                            [--title TEXT] [--force] [--width PIXELS] [--height PIXELS] [--dpi DPI]\n"
    "                            [-mem SIZE]\n"
    "  Fits a model of the genome to the count histogram: error k-mers and peaks at 1, 2, 3 and 4 times the\n"
    "  coverage (negative binomials of one overdispersion) of a genome of haploid length L, duplication d\n"
    "  and, with --ploidy 2 (default 1), heterozygosity h. Prints \"name<TAB>value\" lines: haploid_length,\n"
    "  repeat_length, unique_length (bases), heterozygosity, kmer_coverage (of one haplotype copy),\n"
    "  error_rate (per base), model_fit (the share of the histogram the model explains), duplication,\n"
    "  converged (yes or no), then the spectrum's genome_size, peak_coverage and valley; NA where a figure\n"
    "  is not known (the lengths too when the fit did not converge) and a last line reason<TAB>why when a\n"
    "  figure is NA or the fit did not converge.\n"
    "  The input is a count table when its name ends in .cbt, .ncbt (.cbtz, .ncbtz: compact) or names\n"
    "  another tool's table (KMC, KFF, Jellyfish), else a histogram text of\n"
    "  \"count k-mers\" lines (tab or blanks: the counter's -histo, histo, KMC and Jellyfish write it); a\n"
    "  histogram needs -k, the k-mer length it was counted with (a table gives its own). -o writes\n"
    "  PREFIX.linear.svg and PREFIX.log.svg (.png with --png): the data and the model's curves on a linear\n"
    "  and on a log-log plot. --tsv writes the observed and modelled k-mers of every count. --title names\n"
    "  the plots (default: the input's file name). Existing files are replaced only with --force.\n"
    "  --width PIXELS, --height PIXELS  the plots' size (default 960 by 620 at 96 dpi)\n"
    "  --dpi DPI        PNG only: the resolution, recorded in the files; the plots are laid out for the\n"
    "                   size at 96 dpi and drawn DPI / 96 times as large (--dpi 300 --width 3000: plots\n"
    "                   10 inches wide whose text reads on paper as on a screen)\n"
    "  -mem SIZE        memory budget, as the counter's -mem and by default its default: another tool's\n"
    "                   table not stored in order (a Jellyfish output, KMC's KFF file) is sorted within it\n";

// True when the two names, which need not exist yet, name one file: the same path once links and dots are
// resolved, or one existing file.
bool SamePlace(const std::string& a, const std::string& b) {
    std::error_code error;
    // equivalent reports an error or false for names that do not exist, so a false result settles
    // nothing and the paths are compared next. The error it leaves is overwritten by the next
    // call.
    if (std::filesystem::equivalent(a, b, error)) return true;
    // weakly_canonical resolves the part of the path that exists and tidies the rest as text, so
    // ./a.tsv and a.tsv compare equal before either is written. When it fails, the names are
    // compared as given.
    const std::filesystem::path left = std::filesystem::weakly_canonical(a, error);
    if (error) return a == b;
    const std::filesystem::path right = std::filesystem::weakly_canonical(b, error);
    return error ? a == b : left == right;
}

int PloidyOf(const ToolArguments& arguments) {
    const std::string ploidy = arguments.Value("ploidy", "1");
    // The word itself is compared, not a number read from it, so 01 or 2x is refused as well.
    if (ploidy != "1" && ploidy != "2")
        throw CommonCode::VarnokError(arguments.Message("--ploidy " + ploidy + ": 1 or 2"));
    return ploidy == "1" ? 1 : 2;
}

// The k of the table (opened once, into table, and read for its histogram later) or -k for a histogram.
int MerSizeOf(const ToolArguments& arguments, const std::string& inputFN, std::optional<TableInput>& table) {
    // The name alone decides between table and histogram; the file's content is not looked at
    // here.
    if (HistogramInput::IsTableName(inputFN)) {
        table.emplace(inputFN, arguments.ForeignTables());
        const int k = table->MerSize();
        // A table knows its own k, so -k is optional here and serves as a check: -k 25 on a table
        // of 31-mers is an error, not an override.
        if (arguments.Has("k") && arguments.Number("k", 0) != uint64_t(k))
            throw CommonCode::VarnokError(arguments.Message(
                "-k " + arguments.Value("k", "") + ": " + inputFN + " holds " + std::to_string(k) + "-mers"));
        return k;
    }
    if (!arguments.Has("k"))
        throw CommonCode::VarnokError(
            arguments.Message(inputFN + ": a histogram needs -k, the k-mer length it was counted with"));
    // A number from 1 to 256, said as such for any other word (-k -1, -k 0, -k 25x).
    const std::string& word = arguments.Value("k", "");
    uint64_t k = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), k);
    // from_chars stops at the first character that is no digit, so the end test refuses 25x. It
    // takes no sign for an unsigned number, so -1 fails as an error, as do an empty word and a
    // number beyond 64 bits. The range test then catches 0 and 257, and makes the cast to int
    // lossless.
    if (error != std::errc() || end != word.data() + word.size() || k < 1 || k > 256)
        throw CommonCode::VarnokError(arguments.Message("-k " + word + ": a whole number from 1 to 256"));
    return int(k);
}

void WritePlot(const std::string& fileName, const PlotFile& plot, const CoverageHistogram& spectrum,
               const SpectrumFigures& figures, const GenomeProfile& profile, ProfilePlot::View view,
               const std::string& title) {
    // The whole plot is drawn into memory before the output is opened, so a failure while drawing
    // comes before the file is involved.
    const std::string bytes = plot.Bytes(
        [&](PlotCanvas& canvas) { ProfilePlot::Draw(canvas, spectrum, figures, profile, view, title); });
    CommonCode::AtomicOutput output(TextDestination::PlaceOfOutput(fileName, false, "the plot"));
    output.Writer().Write(bytes.data(), bytes.size());
    output.Commit();
}

std::string ColumnsText(const CoverageHistogram& spectrum, const GenomeProfile& profile) {
    std::string text = "count\tobserved\tmodel\terrors\tunique\tpeak1\tpeak2\tpeak3\tpeak4\n";
    // The rows run on to the end of the fitted range even where the histogram stops earlier: with
    // a last count of 80 and fitTo 100 there are 100 rows. With both at 0 the text is the header
    // line alone.
    const uint64_t last = std::max<uint64_t>(spectrum.LastCount(), profile.fitTo);
    for (uint64_t c = 1; c <= last; ++c) {
        text += std::to_string(c);
        text += '\t';
        text += std::to_string(spectrum.NoMers(c));
        if (profile.fitted) {
            const HistogramModel& m = profile.model;
            // These seven values follow the header's order from model to peak4. The NA branch
            // writes seven fields too, so that a row has nine columns with or without a fit; a new
            // column has to be added in the header and in both branches.
            for (const double value : {m.Total(c), m.Errors(c), m.Unique(c), m.Peak(1, c), m.Peak(2, c),
                                       m.Peak(3, c), m.Peak(4, c)}) {
                text += '\t';
                text += Fixed(value, 2);
            }
        } else {
            text += "\tNA\tNA\tNA\tNA\tNA\tNA\tNA";
        }
        text += "\n";
    }
    return text;
}

} // namespace

int RunProfileVerb(const std::vector<std::string>& args) {
    // true marks an option followed by a value, false a bare flag.
    const ToolArguments arguments("profile", args,
                                  {{"ploidy", true},
                                   {"k", true},
                                   {"o", true},
                                   {"png", false},
                                   {"tsv", true},
                                   {"title", true},
                                   {"force", false},
                                   {"mem", true},
                                   PlotFile::widthOption,
                                   PlotFile::heightOption,
                                   PlotFile::dpiOption});
    // Help is answered before the names are counted, so --help works without an input.
    if (arguments.HelpWanted()) {
        std::cout << profileUsage;
        return 0;
    }
    arguments.RequireNames(1, 1, "needs one TABLE or HISTOGRAM (see --help)");
    const std::string& inputFN = arguments.Names()[0];
    const int ploidy = PloidyOf(arguments);
    std::optional<TableInput> table;
    // For a table this call also opens the file, so an unreadable table is reported before the
    // outputs are checked.
    const int merSize = MerSizeOf(arguments, inputFN, table);
    const std::string prefix = arguments.Value("o", "");
    // An empty prefix stands for no plots, whether -o is absent or given an empty word. Options
    // that affect nothing but the plots are then refused, not ignored.
    if (arguments.Has("png") && prefix.empty())
        throw CommonCode::VarnokError(arguments.Message("--png: draws the plots of -o PREFIX, give -o"));
    for (const char* option : {"width", "height", "dpi"})
        if (prefix.empty() && arguments.Has(option))
            throw CommonCode::VarnokError(
                arguments.Message("--" + std::string(option) + ": sizes the plots of -o PREFIX, give -o"));
    // Built even without -o, in which case it is not used to draw.
    const PlotFile plot(arguments, ProfilePlot::width, ProfilePlot::height, ProfilePlot::minWidth,
                        ProfilePlot::minHeight, arguments.Has("png"));

    // The outputs' places are checked before the work: a missing directory is named as the user gave it.
    const bool png = arguments.Has("png");
    const std::string extension = png ? ".png" : ".svg";
    std::vector<std::string> plotFNs;
    // Must form the same names as the two WritePlot calls below, or the checks would cover other
    // files than those written. The prefix out/g with --png gives out/g.linear.png and
    // out/g.log.png.
    if (!prefix.empty())
        for (const char* view : {".linear", ".log"}) {
            plotFNs.push_back(prefix + view + extension);
            TextDestination::CheckNotTable(TextDestination::PlaceOfOutput(plotFNs.back(), false, "the plot"),
                                           inputFN);
            arguments.CheckMayReplace(plotFNs.back());
        }
    const std::string columnsFN = arguments.Value("tsv", "");
    // Tests for the option, not for a non-empty name, so that --tsv with an empty word is an error
    // and not silently no file.
    if (arguments.Has("tsv")) {
        if (columnsFN.empty()) throw CommonCode::VarnokError(arguments.Message("--tsv needs a file name"));
        TextDestination::CheckNotTable(TextDestination::PlaceOfOutput(columnsFN, true), inputFN);
        // The columns are written after the plots, so a shared name would replace a plot just
        // drawn. SamePlace is used because the two names may be spelled differently and neither
        // file need exist yet. Without -o the list is empty and the loop does nothing.
        for (const std::string& plotFN : plotFNs)
            if (SamePlace(columnsFN, plotFN))
                throw CommonCode::VarnokError(arguments.Message("--tsv " + columnsFN + ": names the plot " +
                                                                plotFN +
                                                                " that -o draws; name another file"));
        arguments.CheckMayReplace(columnsFN);
    }

    // table holds a value exactly when MerSizeOf took the input for a table, and is reused here
    // without a second opening.
    const CoverageHistogram spectrum =
        table ? HistogramInput::FromTable(*table) : HistogramInput::FromFile(inputFN);
    const SpectrumFigures figures = spectrum.Estimate();
    // A spectrum without k-mers is refused before the fit and before an output is written.
    if (figures.errorMers + figures.solidMers == 0)
        throw CommonCode::VarnokError(inputFN + ": holds no k-mers");
    const GenomeProfile profile = GenomeProfile::Fit(spectrum, figures, ploidy, merSize);

    if (!prefix.empty()) {
        // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
        // kept; data/yeast.cbt gives yeast.cbt.
        const std::string title = arguments.Value("title", inputFN.substr(inputFN.find_last_of('/') + 1));
        WritePlot(prefix + ".linear" + extension, plot, spectrum, figures, profile, ProfilePlot::View::linear,
                  title);
        WritePlot(prefix + ".log" + extension, plot, spectrum, figures, profile, ProfilePlot::View::log,
                  title);
    }
    if (arguments.Has("tsv")) {
        // The text is complete before its destination is opened.
        const std::string text = ColumnsText(spectrum, profile);
        TextDestination output(columnsFN);
        output.Writer().Write(text.data(), text.size());
        output.Commit();
    }

    const bool fitted = profile.fitted;
    // The value is formatted before the call even when it is not known, and then dropped in favour
    // of NA.
    const auto known = [&](bool isKnown, const std::string& value) {
        return isKnown ? value : std::string("NA");
    };
    // The fit's own reason takes precedence; the one for the error rate shows when the fit gave
    // none.
    const std::string reason = !profile.reason.empty() ? profile.reason : profile.errorRateReason;
    // The lengths of a fit that failed its checks are no estimates (a unique length above the haploid
    // length): NA, with the reason.
    const bool lengths = fitted && profile.converged;
    // The figures have separate conditions. The lengths need a converged fit, the other model
    // figures need a fit, and the error rate must also be known. The last three come from Estimate
    // and need a peak, not a fit, so they can be printed while the model figures are NA.
    std::cout << "haploid_length\t" << known(lengths, Fixed(profile.haploidLength, 0)) << "\n"
              << "repeat_length\t" << known(lengths, Fixed(profile.repeatLength, 0)) << "\n"
              << "unique_length\t" << known(lengths, Fixed(profile.uniqueLength, 0)) << "\n"
              << "heterozygosity\t" << known(fitted, Fixed(profile.model.heterozygosity, 4)) << "\n"
              << "kmer_coverage\t" << known(fitted, Fixed(profile.model.coverage, 2)) << "\n"
              << "error_rate\t" << known(fitted && profile.errorRateKnown, Fixed(profile.errorRate, 5))
              << "\n"
              << "model_fit\t" << known(fitted, Fixed(profile.modelFit, 4)) << "\n"
              << "duplication\t" << known(fitted, Fixed(profile.model.duplication, 4)) << "\n"
              << "converged\t" << (profile.converged ? "yes" : "no") << "\n"
              << "genome_size\t" << known(figures.hasPeak, Fixed(figures.genomeSize, 0)) << "\n"
              << "peak_coverage\t" << known(figures.hasPeak, Fixed(figures.peakCoverage, 2)) << "\n"
              << "valley\t" << known(figures.hasPeak, std::to_string(figures.valley)) << "\n";
    if (!reason.empty()) std::cout << "reason\t" << reason << "\n";
    std::cout << std::flush;
    // A fit that did not converge still returns 0; the converged and reason lines tell the caller.
    return 0;
}

} // namespace Varnok
