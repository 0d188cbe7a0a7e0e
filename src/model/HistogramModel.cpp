/*
 * Evaluates the model's expected spectrum at one count: PeakMers turns the genome parameters into
 * k-mers per peak, and each curve scales the exponential of LogCountProbability by such a number.
 * Nothing is cached, so a changed field takes effect at the next call.
 */
#include "model/HistogramModel.h"

#include <algorithm>
#include <cmath>

namespace Varnok {

std::array<double, HistogramModel::noPeaks> HistogramModel::PeakMers() const {
    const double d = duplication;
    if (ploidy == 1) return {length * (1 - d), length * d, 0, 0};
    const double a = 1 - std::pow(1 - heterozygosity, double(merSize)), q = 1 - a;
    // Weighted by peak number, the four shares sum to 2(1 + d); with d = 0 and a = 0.2 they are
    // 0.4 and 0.8, and 0.4 + 2 · 0.8 = 2.
    return {length * (2 * (1 - d) * a + 2 * d * a * a + 2 * d * a * q), length * ((1 - d) * q + d * a * a),
            length * (2 * d * a * q), length * (d * q * q)};
}

double HistogramModel::LogCountProbability(double mean, double overdispersion, uint64_t c) {
    const double x = double(c);
    // Below β = 1e-8 the negative binomial's lgamma differences lose their digits; the Poisson is its limit.
    if (overdispersion < 1e-8) return x * std::log(mean) - mean - std::lgamma(x + 1);
    // Mean 20 with β = 0.5 gives r = 40 and variance 20 + 400/40 = 30.
    const double r = mean / overdispersion; // the size: variance μ + μ²/r = μ (1 + β)
    return std::lgamma(x + r) - std::lgamma(r) - std::lgamma(x + 1) + r * std::log(r / (r + mean)) +
           x * std::log(mean / (r + mean));
}

double HistogramModel::Peak(int i, uint64_t c) const {
    const double mers = PeakMers()[size_t(i - 1)];
    if (mers <= 0) return 0;
    return mers * std::exp(LogCountProbability(double(i) * coverage, overdispersion, c));
}

double HistogramModel::Genome(uint64_t c) const {
    const std::array<double, noPeaks> mers = PeakMers();
    double sum = 0;
    for (int i = 1; i <= noPeaks; ++i)
        if (mers[size_t(i - 1)] > 0)
            sum +=
                mers[size_t(i - 1)] * std::exp(LogCountProbability(double(i) * coverage, overdispersion, c));
    return sum;
}

double HistogramModel::Errors(uint64_t c) const {
    return errorScale * std::exp(LogCountProbability(errorMean, errorOverdispersion, c));
}

double HistogramModel::Unique(uint64_t c) const {
    HistogramModel unique = *this;
    // The shortened length already carries 1 − d, so the copy's duplication must be zero or the
    // factor would apply twice.
    unique.length = length * (1 - duplication);
    unique.duplication = 0;
    return unique.Genome(c);
}

} // namespace Varnok
