#pragma once
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/CoverageHistogram.h"
#include "model/HistogramModel.h"

namespace ToolsTest {

// The histogram a model gives: every bin its expectation (seed 0) or a Poisson draw around it, the counts
// below minCount left out as a table made with -min leaves them.
inline std::vector<uint64_t> ModelBins(const Varnok::HistogramModel& model, uint64_t seed,
                                       uint64_t minCount = 1) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> bins(Varnok::CoverageHistogram::maxCount + 1, 0);
    for (uint64_t c = std::max<uint64_t>(1, minCount); c <= Varnok::CoverageHistogram::maxCount; ++c) {
        const double expected = model.Total(c);
        if (seed == 0 || expected < 1e-3)
            bins[c] = static_cast<uint64_t>(std::llround(expected));
        else
            bins[c] = std::poisson_distribution<uint64_t>(expected)(rng);
    }
    return bins;
}

inline std::string BinsText(const std::vector<uint64_t>& bins, const char* separator = "\t") {
    std::string text;
    for (uint64_t c = 1; c < bins.size(); ++c)
        if (bins[c] > 0) text += std::to_string(c) + separator + std::to_string(bins[c]) + "\n";
    return text;
}

inline Varnok::CoverageHistogram HistogramOf(const std::vector<uint64_t>& bins) {
    Varnok::CoverageHistogram spectrum;
    for (uint64_t c = 1; c < bins.size(); ++c)
        spectrum.Add(c, bins[c]);
    return spectrum;
}

// The figures the model stands for, computed from its expectations: the genome's occurrences over its
// coverage, the unique loci and the error k-mers' share of every occurrence turned into a rate per base.
struct ModelTruth {
    double haploidLength, uniqueLength, repeatLength, errorRate;
};

inline ModelTruth TruthOf(const Varnok::HistogramModel& model) {
    double genomeOccurrences = 0, errorOccurrences = 0;
    for (uint64_t c = 1; c <= Varnok::CoverageHistogram::maxCount; ++c) {
        genomeOccurrences += double(c) * model.Genome(c);
        errorOccurrences += double(c) * model.Errors(c);
    }
    ModelTruth truth;
    truth.haploidLength = genomeOccurrences / (model.ploidy * model.coverage);
    truth.uniqueLength = model.length * (1 - model.duplication);
    truth.repeatLength = truth.haploidLength - truth.uniqueLength;
    truth.errorRate =
        1 - std::pow(genomeOccurrences / (genomeOccurrences + errorOccurrences), 1.0 / double(model.merSize));
    return truth;
}

} // namespace ToolsTest
