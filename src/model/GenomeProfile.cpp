#include "model/GenomeProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

namespace Varnok {

namespace {

// The fitted parameters, unconstrained for the optimiser:
//   0 ln L, 1 ln λ, 2 ln β, 3 logit d, 4 ln A, 5 ln μe, 6 ln βe, and for ploidy 2: 7 logit (h / 0.1).
constexpr double maxHeterozygosity = 0.1;
constexpr double minOverdispersion = 1e-9, maxOverdispersion = 100;

double Logistic(double x) {
    return 1 / (1 + std::exp(-x));
}
double Logit(double p) {
    return std::log(p / (1 - p));
}

HistogramModel ModelOf(const Eigen::VectorXd& x, int ploidy, int merSize) {
    HistogramModel model;
    model.ploidy = ploidy;
    model.merSize = merSize;
    model.length = std::exp(std::min(x[0], 50.0));
    model.coverage = std::exp(std::clamp(x[1], 0.0, 12.0)); // a peak below count 1 is no peak
    model.overdispersion = std::clamp(std::exp(std::min(x[2], 10.0)), minOverdispersion, maxOverdispersion);
    model.duplication = Logistic(x[3]);
    model.errorScale = std::exp(std::min(x[4], 60.0));
    // An error k-mer is read at a mean well below one (a share e/3 of the coverage); bounding its mean and
    // tail keeps the error term from taking over a low heterozygous peak.
    model.errorMean = std::exp(std::clamp(x[5], -10.0, 0.0));
    model.errorOverdispersion = std::clamp(std::exp(std::min(x[6], 10.0)), minOverdispersion, 5.0);
    model.heterozygosity = ploidy == 2 ? maxHeterozygosity * Logistic(x[7]) : 0;
    return model;
}

Eigen::VectorXd ParametersOf(const HistogramModel& model) {
    Eigen::VectorXd x(model.ploidy == 2 ? 8 : 7);
    x[0] = std::log(model.length);
    x[1] = std::log(model.coverage);
    x[2] = std::log(model.overdispersion);
    x[3] = Logit(model.duplication);
    x[4] = std::log(model.errorScale);
    x[5] = std::log(model.errorMean);
    x[6] = std::log(model.errorOverdispersion);
    if (model.ploidy == 2) x[7] = Logit(model.heterozygosity / maxHeterozygosity);
    return x;
}

// Residuals (M(c) − n(c)) / √(n(c) + 1) over [from, to]: the Pearson weighting, so that the large error bins
// and the sparse tail count alike for their noise. The optimiser moves the parameters listed in free; the
// others keep their values in all.
struct Residuals {
    using Scalar = double;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;

    const CoverageHistogram* spectrum;
    int ploidy, merSize;
    uint64_t from, to;
    const Eigen::VectorXd* all;
    std::vector<int> free;

    int inputs() const { return int(free.size()); }
    int values() const { return int(to - from + 1); }
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& residuals) const {
        Eigen::VectorXd full = *all;
        for (size_t i = 0; i < free.size(); ++i)
            full[free[i]] = x[Eigen::Index(i)];
        const HistogramModel model = ModelOf(full, ploidy, merSize);
        for (uint64_t c = from; c <= to; ++c) {
            const double observed = double(spectrum->NoMers(c));
            const double r = (model.Total(c) - observed) / std::sqrt(observed + 1);
            residuals[Eigen::Index(c - from)] = std::isfinite(r) ? r : 1e30;
        }
        return 0;
    }
};

// Levenberg-Marquardt over the free parameters of x; whether it stopped where no step improves the fit
// (every status but running out of evaluations or bad input).
bool Minimise(const CoverageHistogram& spectrum, int ploidy, int merSize, uint64_t from, uint64_t to,
              Eigen::VectorXd& x, const std::vector<int>& free) {
    Residuals residuals{&spectrum, ploidy, merSize, from, to, &x, free};
    Eigen::VectorXd moved(Eigen::Index(free.size()));
    for (size_t i = 0; i < free.size(); ++i)
        moved[Eigen::Index(i)] = x[free[i]];
    Eigen::NumericalDiff<Residuals> numeric(residuals);
    Eigen::LevenbergMarquardt<Eigen::NumericalDiff<Residuals>, double> optimiser(numeric);
    optimiser.parameters.maxfev = 4000;
    optimiser.parameters.xtol = 1e-10;
    optimiser.parameters.ftol = 1e-10;
    const Eigen::LevenbergMarquardtSpace::Status status = optimiser.minimize(moved);
    for (size_t i = 0; i < free.size(); ++i)
        x[free[i]] = moved[Eigen::Index(i)];
    return status != Eigen::LevenbergMarquardtSpace::TooManyFunctionEvaluation &&
           status != Eigen::LevenbergMarquardtSpace::ImproperInputParameters;
}

// The last count a model of coverage λ is fitted over: past the mean of its highest peak by four standard
// deviations.
uint64_t FitEnd(const CoverageHistogram& spectrum, int ploidy, double coverage, double overdispersion) {
    const double highest = (ploidy == 2 ? 4 : 2) * coverage;
    const double end = highest + 4 * std::sqrt(highest * (1 + overdispersion)) + 2;
    return std::min<uint64_t>(std::max<uint64_t>(1, spectrum.LastCount()),
                              uint64_t(std::min(end, double(CoverageHistogram::maxCount))));
}

double ChiSquare(const CoverageHistogram& spectrum, const HistogramModel& model, uint64_t from, uint64_t to) {
    double sum = 0;
    for (uint64_t c = from; c <= to; ++c) {
        const double observed = double(spectrum.NoMers(c));
        const double r = model.Total(c) - observed;
        sum += r * r / (observed + 1);
    }
    return sum;
}

struct Attempt {
    HistogramModel model;
    uint64_t to = 0;
    bool optimiserConverged = false;
    double score = 0;
};

Attempt FitFrom(const CoverageHistogram& spectrum, HistogramModel start, uint64_t from) {
    Attempt attempt;
    attempt.model = start;
    Eigen::VectorXd x = ParametersOf(start);
    const int ploidy = start.ploidy, merSize = start.merSize;
    std::vector<int> errors = {4, 5, 6}, genome = {0, 1, 2, 3}, every = {0, 1, 2, 3, 4, 5, 6};
    if (ploidy == 2) {
        genome.push_back(7);
        every.push_back(7);
    }
    // Fewer counts than a few more than the parameters leave nothing to fit: to stays 0.
    const auto tooFew = [&](uint64_t to) { return to < from + uint64_t(x.size()) + 2; };
    if (tooFew(FitEnd(spectrum, ploidy, start.coverage, start.overdispersion))) return attempt;
    attempt.to = FitEnd(spectrum, ploidy, start.coverage, start.overdispersion);
    // The errors to the low counts and the peaks to the rest first, each with the other held, so that
    // neither term starts by taking over the other's counts; then everything, and again over the counts
    // the fitted coverage calls for.
    Minimise(spectrum, ploidy, merSize, from, attempt.to, x, errors);
    Minimise(spectrum, ploidy, merSize, from, attempt.to, x, genome);
    Minimise(spectrum, ploidy, merSize, from, attempt.to, x, every);
    const HistogramModel first = ModelOf(x, ploidy, merSize);
    const uint64_t to = FitEnd(spectrum, ploidy, first.coverage, first.overdispersion);
    if (tooFew(to)) {
        attempt.to = 0;
        return attempt;
    }
    attempt.to = to;
    attempt.optimiserConverged = Minimise(spectrum, ploidy, merSize, from, attempt.to, x, every);
    attempt.model = ModelOf(x, ploidy, merSize);
    return attempt;
}

std::string Percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100 * share);
    return text;
}

} // namespace

GenomeProfile GenomeProfile::Fit(const CoverageHistogram& spectrum, const SpectrumFigures& figures,
                                 int ploidy, int merSize) {
    GenomeProfile profile;
    if (!figures.hasPeak) {
        profile.reason = "no coverage peak rises above the error k-mers";
        return profile;
    }
    uint64_t from = 1;
    while (from < CoverageHistogram::maxCount && spectrum.NoMers(from) == 0)
        ++from;

    // Starting points: the main peak as the coverage of a haplotype copy and, for ploidy 2, as the
    // homozygous peak at twice it (a heterozygous peak above the homozygous one makes the first right);
    // low and high heterozygosity.
    const double peak = figures.peakCoverage;
    // The errors' mean: from n(2) / n(1) = μ / 2 for a Poisson of small mean μ (too high where genome k-mers
    // reach count 2, so also a low one).
    const double ratioMean =
        from == 1 && spectrum.NoMers(1) > 0
            ? std::clamp(2 * double(spectrum.NoMers(2)) / double(spectrum.NoMers(1)), 0.01, 1.0)
            : 0.5;
    std::vector<HistogramModel> starts;
    for (const double coverage :
         ploidy == 2 ? std::vector<double>{peak / 2, peak} : std::vector<double>{peak})
        for (const double heterozygosity :
             ploidy == 2 ? std::vector<double>{0.001, 0.01, 0.03} : std::vector<double>{0})
            for (const double errorMean : {ratioMean, 0.02}) {
                HistogramModel start;
                start.ploidy = ploidy;
                start.merSize = merSize;
                start.coverage = coverage;
                start.heterozygosity = heterozygosity;
                start.overdispersion = 0.2;
                start.duplication = 0.02;
                start.length = std::max(1.0, figures.solidOccurrences / (ploidy * coverage));
                start.errorMean = errorMean;
                start.errorOverdispersion = 1;
                start.errorScale = std::max(1.0, double(spectrum.NoMers(from))) /
                                   std::exp(HistogramModel::LogCountProbability(errorMean, 1, from));
                starts.push_back(start);
            }

    // The starts are compared over the same counts: up to two and a half times the main peak.
    const uint64_t commonTo = FitEnd(spectrum, 1, 1.25 * peak, 0.2);
    Attempt best;
    bool any = false;
    for (const HistogramModel& start : starts) {
        Attempt attempt = FitFrom(spectrum, start, from);
        if (attempt.to == 0) continue;
        attempt.score = ChiSquare(spectrum, attempt.model, from, commonTo);
        if (!std::isfinite(attempt.score)) continue;
        if (!any || (attempt.optimiserConverged && !best.optimiserConverged) ||
            (attempt.optimiserConverged == best.optimiserConverged && attempt.score < best.score))
            best = attempt;
        any = true;
    }
    if (!any) {
        profile.reason = "too few counts to fit the model";
        return profile;
    }

    const HistogramModel& model = best.model;
    profile.fitted = true;
    profile.model = model;
    profile.fitFrom = from;
    profile.fitTo = best.to;

    double observedSum = 0, differenceSum = 0;
    for (uint64_t c = from; c <= best.to; ++c) {
        observedSum += double(spectrum.NoMers(c));
        differenceSum += std::abs(double(spectrum.NoMers(c)) - model.Total(c));
    }
    profile.modelFit = observedSum > 0 ? std::max(0.0, 1 - differenceSum / observedSum) : 0;

    // The genome's occurrences: the observed ones from where the genome's k-mers outnumber the errors'
    // (less the errors' there), the model's below.
    uint64_t crossing = from;
    while (crossing < best.to && model.Genome(crossing) < model.Errors(crossing))
        ++crossing;
    double totalOccurrences = spectrum.OverflowOccurrences(),
           genomeOccurrences = spectrum.OverflowOccurrences();
    for (uint64_t c = 1; c <= CoverageHistogram::maxCount; ++c) {
        const double occurrences = double(c) * double(spectrum.NoMers(c));
        totalOccurrences += occurrences;
        if (c >= crossing)
            genomeOccurrences += occurrences - double(c) * model.Errors(c);
        else
            genomeOccurrences += double(c) * model.Genome(c);
    }
    profile.haploidLength = genomeOccurrences / (double(ploidy) * model.coverage);
    profile.uniqueLength = model.length * (1 - model.duplication);
    profile.repeatLength = std::max(0.0, profile.haploidLength - profile.uniqueLength);
    if (from > 1) {
        profile.errorRateReason = "the counts below " + std::to_string(from) + " are missing";
    } else if (totalOccurrences <= genomeOccurrences) {
        profile.errorRateKnown = true;
    } else {
        profile.errorRateKnown = true;
        const double errorShare = (totalOccurrences - genomeOccurrences) / totalOccurrences;
        profile.errorRate = 1 - std::pow(1 - errorShare, 1.0 / double(merSize));
    }

    // The checks that make a fit converged: the optimiser stopped where no step improves it, the peaks are
    // above the error counts, the model explains the data and no parameter ran to its bound.
    if (!best.optimiserConverged)
        profile.reason = "the optimiser ran out of steps";
    else if (model.coverage < 3)
        profile.reason = "too little coverage: the k-mer coverage fits below 3";
    else if (profile.modelFit < 0.9)
        profile.reason = "the model explains only " + Percent(profile.modelFit) + " of the counts";
    else if (ploidy == 2 && model.heterozygosity > 0.99 * maxHeterozygosity)
        profile.reason = "the heterozygosity runs to its bound of 10%";
    else if (model.duplication > 0.9)
        profile.reason = "the duplication runs to its bound";
    else if (!(profile.haploidLength > 0))
        profile.reason = "no genome occurrences above the errors";
    profile.converged = profile.reason.empty();
    // A model whose figures are not all numbers (a fit run off to infinity) is no model.
    for (const double figure :
         {profile.haploidLength, profile.uniqueLength, profile.repeatLength, profile.modelFit,
          profile.errorRate, model.coverage, model.heterozygosity, model.duplication})
        if (!std::isfinite(figure)) {
            profile.fitted = profile.converged = false;
            profile.reason = "the fit gave no finite figures";
        }
    return profile;
}

} // namespace Varnok
