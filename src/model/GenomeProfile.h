#pragma once
#include <cstdint>
#include <string>

#include "model/CoverageHistogram.h"
#include "model/HistogramModel.h"

namespace Varnok {

// The fitted model of a count spectrum and the figures of the genome drawn from it. Lengths in bases,
// rates and shares as fractions. When no model could be fitted (fitted false) only the reason holds; a
// model that was fitted but failed a check has converged false and the reason says which.
struct GenomeProfile {
    bool fitted = false;
    bool converged = false;
    std::string reason; // empty when converged
    HistogramModel model;
    uint64_t fitFrom = 0, fitTo = 0; // the counts the model was fitted over
    double haploidLength = 0; // the genome's k-mer occurrences over its coverage: repeats of any copy number
    double uniqueLength = 0;  // L (1 − d): the loci of single copy
    double repeatLength = 0;  // haploidLength − uniqueLength, from 0 up
    double modelFit = 0;      // 1 − Σ|n − M| / Σ n over the fitted counts
    bool errorRateKnown = false;
    double errorRate = 0; // per base, from the error k-mers' share of every occurrence
    std::string errorRateReason;

    // Fits the model of ploidy 1 or 2 to the spectrum by weighted least squares (Levenberg-Marquardt from
    // several starting points). merSize is the k the histogram was counted with.
    static GenomeProfile Fit(const CoverageHistogram& spectrum, const SpectrumFigures& figures, int ploidy,
                             int merSize);
};

} // namespace Varnok
