/*
 * Derives genome figures from a count histogram, prints them as name and value lines and, on
 * request, draws the spectrum. The arguments and the output's place are checked first; then the
 * histogram is read, Estimate computes the figures, and GenomeProfile::Fit judges whether a genome
 * model supports them. That verdict becomes a caveat shared by the picture and the printed text.
 * The plot is written before anything is printed, so a plot that fails leaves no figures on
 * standard output.
 */
#include "tools/CoverageVerb.h"

#include <algorithm>
#include <iostream>

#include "model/CoverageHistogram.h"
#include "model/GenomeProfile.h"
#include "platform/AtomicOutput.h"
#include "platform/VarnokError.h"
#include "plot/PlotPieces.h"
#include "plot/CoveragePlot.h"
#include "tools/HistogramInput.h"
#include "tools/PlotFile.h"
#include "tools/TextDestination.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {

constexpr const char* spectrumUsage =
    "usage: varnok-tools spectrum TABLE|HISTOGRAM [-o FILE.svg|FILE.png] [--title TEXT] [--force]\n"
    "                              [--width PIXELS] [--height PIXELS] [--dpi DPI] [-mem SIZE]\n"
    "  Estimates the k-mer coverage, the genome size and the share of error k-mers from the count\n"
    "  histogram and prints them as \"name<TAB>value\" lines: valley, peak_coverage, genome_size,\n"
    "  error_kmers, solid_kmers, solid_occurrences, error_share (NA when no coverage peak rises above\n"
    "  the error tail), and a last line reason<TAB>why when a figure is NA or no genome's model (as\n"
    "  profile fits it) fits the spectrum, whose figures are then no genome's. The input is a count\n"
    "  table when its name ends in .cbt, .ncbt (.cbtz, .ncbtz: compact) or names another tool's table\n"
    "  (KMC, KFF, Jellyfish), in either case, else a histogram text of\n"
    "  \"count<TAB>k-mers\" lines as the counter's -histo and the histo verb write them (blanks also\n"
    "  separate; the row 10001, every k-mer counted more often, counts 10001 occurrences each). -o draws\n"
    "  the spectrum as SVG or, for a name ending in .png, as PNG; the file appears only when complete,\n"
    "  and an existing FILE is replaced only with --force. Both axes are logarithmic: counts run from the\n"
    "  errors at 1 to repeats in the thousands, and the error bins hold tens of times the k-mers of the\n"
    "  coverage peak. --title names the plot (default: the input's file name). How each figure is\n"
    "  computed: the page docs/genome-profile.md of the documentation.\n"
    "  --width PIXELS, --height PIXELS  the plot's size (default 880 by 580 at 96 dpi)\n"
    "  --dpi DPI        PNG only: the resolution, recorded in the file; the plot is laid out for the\n"
    "                   size at 96 dpi and drawn DPI / 96 times as large (--dpi 300 --width 3000: a plot\n"
    "                   10 inches wide whose text reads on paper as on a screen)\n"
    "  -mem SIZE        memory budget, as the counter's -mem and by default its default: another tool's\n"
    "                   table not stored in order (a Jellyfish output, KMC's KFF file) is sorted within it\n";

} // namespace

int RunCoverageVerb(const std::vector<std::string>& args) {
    const ToolArguments arguments("spectrum", args,
                                  {{"o", true},
                                   {"title", true},
                                   {"force", false},
                                   {"mem", true},
                                   PlotFile::widthOption,
                                   PlotFile::heightOption,
                                   PlotFile::dpiOption});
    if (arguments.HelpWanted()) {
        std::cout << spectrumUsage;
        return 0;
    }
    arguments.RequireNames(1, 1, "needs one TABLE or HISTOGRAM (see --help)");
    const std::string& inputFN = arguments.Names()[0];
    const ForeignCopyOptions foreign = arguments.ForeignTables();
    const std::string plotFN = arguments.Value("o", "");
    // Matched without regard to case, so plot.PNG is a PNG. The flag also goes to PlotFile below.
    // An empty plotFN means that no plot is wanted, and it skips the suffix check.
    const bool png = ToolArguments::EndsWithLowered(plotFN, ".png");
    if (!plotFN.empty() && !png && !ToolArguments::EndsWithLowered(plotFN, ".svg"))
        throw CommonCode::VarnokError(arguments.Message("-o " + plotFN + ": the name ends in .svg or .png"));
    arguments.CheckMayReplace(plotFN);
    // A size without a plot would have no effect, so it is refused instead of being ignored.
    for (const char* option : {"width", "height", "dpi"})
        if (plotFN.empty() && arguments.Has(option))
            throw CommonCode::VarnokError(
                arguments.Message("--" + std::string(option) + ": sizes the plot of -o FILE, give -o"));
    // Built even when there is no plot; in that case the loop above has made sure that none of the
    // size options was given.
    const PlotFile plot(arguments, CoveragePlot::width, CoveragePlot::height, CoveragePlot::minWidth,
                        CoveragePlot::minHeight, png);
    // Checked before the work, by the rules of every tool's output.
    const std::string plotPlace =
        plotFN.empty() ? plotFN : TextDestination::PlaceOfOutput(plotFN, false, "the plot");

    const CoverageHistogram spectrum = HistogramInput::FromFile(inputFN, foreign);
    const SpectrumFigures figures = spectrum.Estimate();
    // Zero k-mers in both classes means an empty input. It ends here with an error, before the fit
    // and before any share is computed from it.
    if (figures.errorMers + figures.solidMers == 0)
        throw CommonCode::VarnokError(inputFN + ": holds no k-mers");

    // The estimates assume the spectrum of a genome: when the genome model (that of profile, ploidy 1, for
    // which k does not matter) does not fit it, as for reads of high error rates, the figures are printed
    // and drawn with the caveat instead of as if they held.
    const GenomeProfile profile = GenomeProfile::Fit(spectrum, figures, 1, 25);
    // Set only when there is a peak but the fit did not converge, the case in which figures are
    // printed that may not hold. Without a peak the peak-based figures are NA already, and the
    // fit's own reason is printed at the end instead.
    const std::string caveat =
        figures.hasPeak && !profile.converged
            ? "no genome model fits the spectrum (" + profile.reason + "): the figures may be no genome's"
            : std::string();

    if (!plotFN.empty()) {
        // The default title is what follows the last slash: runs/a.histo gives a.histo. Without a
        // slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is used.
        const std::string title = arguments.Value("title", inputFN.substr(inputFN.find_last_of('/') + 1));
        // The picture is rendered in memory first, so a failure while drawing comes before the
        // output is even created.
        const std::string bytes = plot.Bytes(
            [&](PlotCanvas& canvas) { CoveragePlot::Draw(canvas, spectrum, figures, title, caveat); });
        CommonCode::AtomicOutput output(plotPlace);
        output.Writer().Write(bytes.data(), bytes.size());
        output.Commit();
    }

    // Replaces a figure by NA when there is no peak. Only valley, peak_coverage and genome_size go
    // through it; the error and solid lines below print their numbers in either case.
    const auto known = [&](const std::string& value) { return figures.hasPeak ? value : std::string("NA"); };
    std::cout << "valley\t" << known(std::to_string(figures.valley)) << "\n"
              << "peak_coverage\t" << known(Fixed(figures.peakCoverage, 2)) << "\n"
              << "genome_size\t" << known(Fixed(figures.genomeSize, 0)) << "\n"
              << "error_kmers\t" << figures.errorMers << "\n"
              << "solid_kmers\t" << figures.solidMers << "\n"
              << "solid_occurrences\t" << Fixed(figures.solidOccurrences, 0) << "\n"
              << "error_share\t" << Fixed(figures.ErrorShare(), 4) << "\n";
    // At most one reason line is printed: the fit's reason without a peak, the caveat with a peak
    // but no fit, and none when the model converged.
    if (!figures.hasPeak)
        std::cout << "reason\t" << profile.reason << "\n";
    else if (!caveat.empty())
        std::cout << "reason\t" << caveat << "\n";
    // Pushes the figures out before the function returns its status, instead of leaving them in
    // the stream's buffer.
    std::cout << std::flush;
    return 0;
}

} // namespace Varnok
