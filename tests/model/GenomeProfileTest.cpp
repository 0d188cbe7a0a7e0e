/*
 * Checks that GenomeProfile::Fit gives back known genome figures and does not call a fit converged
 * where the histogram holds no genome. Model cases go from parameters to a HistogramModel, to bins
 * drawn from it, to a CoverageHistogram and into Fit, and the result is held against TruthOf for
 * the same model. Read cases parse stored histogram text instead and compare with the simulated
 * genome. The last two tests feed degenerate and random histograms at ploidy 1 and 2. Random draws
 * come from fixed seeds, so a failing case can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "model/GenomeProfile.h"
#include "model/ProfileTestSupport.h"

namespace {

using namespace ToolsTest;
using Varnok::CoverageHistogram;
using Varnok::GenomeProfile;
using Varnok::HistogramModel;

// A model with known parameters; the fit of its histogram must give them back.
struct ModelCase {
    const char* name;
    int ploidy;
    double length, coverage, overdispersion, duplication, heterozygosity;
    double errorScale, errorMean, errorOverdispersion;
    // Seed 0 takes the rounded expectations without noise. minCount comes last because of its
    // default: rows that leave it out start at count 1.
    uint64_t seed, minCount = 1;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModelCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const ModelCase& c, std::ostream* out) {
    *out << c.name;
}

HistogramModel ModelOf(const ModelCase& c) {
    HistogramModel model;
    model.ploidy = c.ploidy;
    // Must equal the k-mer size passed to Fit below, since TruthOf takes the merSize-th root to
    // get an error rate per base.
    model.merSize = 25;
    model.length = c.length;
    model.coverage = c.coverage;
    model.overdispersion = c.overdispersion;
    model.duplication = c.duplication;
    model.heterozygosity = c.heterozygosity;
    model.errorScale = c.errorScale;
    model.errorMean = c.errorMean;
    model.errorOverdispersion = c.errorOverdispersion;
    return model;
}

// Rows are filled by position and most fields are doubles, so a field added or moved in ModelCase
// would shift values without a compile error.
const ModelCase kModelCases[] = {
    {"haploid15", 1, 5e6, 15, 0.05, 0, 0, 3e7, 0.05, 0.5, 1},
    {"haploid60_duplicated", 1, 2e7, 60, 0.1, 0.05, 0, 1e8, 0.15, 1, 2},
    {"haploid30_overdispersed", 1, 1e7, 30, 1.0, 0.02, 0, 5e7, 0.1, 2, 3},
    {"haploid100_exact", 1, 1e6, 100, 0, 0, 0, 1e7, 0.3, 0.2, 0},
    {"diploid10_het1", 2, 5e6, 10, 0.05, 0.01, 0.01, 3e7, 0.05, 0.5, 4},
    {"diploid20_het0.1", 2, 1e7, 20, 0.1, 0.02, 0.001, 6e7, 0.08, 1, 5},
    {"diploid25_het2", 2, 5e6, 25, 0.05, 0, 0.02, 3e7, 0.1, 0.5, 6},
    {"diploid8_het0.5", 2, 5e6, 8, 0.05, 0, 0.005, 2e7, 0.04, 0.5, 7},
    {"diploid40_het0.5_duplicated", 2, 2e7, 40, 0.1, 0.08, 0.005, 1e8, 0.2, 1, 8},
    {"haploid40_min3", 1, 5e6, 40, 0.05, 0.01, 0, 3e7, 0.1, 1, 9, 3},
    {"diploid30_het1_min2", 2, 5e6, 30, 0.05, 0, 0.01, 3e7, 0.1, 1, 10, 2},
};

class ProfileOfModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ProfileOfModel, RecoversTheParameters) {
    const ModelCase& c = GetParam();
    const HistogramModel truthModel = ModelOf(c);
    const CoverageHistogram spectrum = HistogramOf(ModelBins(truthModel, c.seed, c.minCount));
    const GenomeProfile profile = GenomeProfile::Fit(spectrum, spectrum.Estimate(), c.ploidy, 25);
    ASSERT_TRUE(profile.fitted) << profile.reason;
    EXPECT_TRUE(profile.converged) << profile.reason;
    // The truth is computed from the model's expectations, not from the drawn bins, so the
    // tolerances below also have to absorb the Poisson noise.
    const ModelTruth truth = TruthOf(truthModel);
    EXPECT_NEAR(profile.haploidLength / truth.haploidLength, 1, 0.02);
    EXPECT_NEAR(profile.model.coverage / c.coverage, 1, 0.02);
    // An absolute tolerance, because haploid cases have a true value of 0 and a ratio would divide
    // by it. For a true 0.001 it accepts 0 to 0.002.
    EXPECT_NEAR(profile.model.heterozygosity, c.heterozygosity, 0.001);
    // For haploid60_duplicated the truth is 2e7 * (1 - 0.05) = 1.9e7, so 1.862e7 to 1.938e7
    // passes.
    EXPECT_NEAR(profile.uniqueLength / truth.uniqueLength, 1, 0.02);
    // Repeats within 20% of their length, or within 0.5% of the genome where there are none.
    EXPECT_NEAR(profile.repeatLength, truth.repeatLength,
                std::max(0.2 * truth.repeatLength, 0.005 * truth.haploidLength));
    EXPECT_GT(profile.modelFit, 0.97);
    // With the low counts cut off, the fit must decline to give an error rate and name the cut:
    // for haploid40_min3 the reason has to contain "below 3".
    if (c.minCount > 1) {
        EXPECT_FALSE(profile.errorRateKnown);
        EXPECT_NE(profile.errorRateReason.find("below " + std::to_string(c.minCount)), std::string::npos);
    } else {
        ASSERT_TRUE(profile.errorRateKnown);
        EXPECT_NEAR(profile.errorRate / truth.errorRate, 1, 0.2);
    }
}

// GoogleTest allows just letters, digits and underscores in these names, so "diploid20_het0.1"
// becomes "diploid20_het0_1". Names must stay distinct after the replacement.
INSTANTIATE_TEST_SUITE_P(Models, ProfileOfModel, ::testing::ValuesIn(kModelCases), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
});

// Histograms the counter wrote for reads simulated from genomes of known truth (bench/simulate_reads.py,
// 150 bp, k 25; repeat families of exact copies where repeatBases > 0).
struct ReadsCase {
    // Doubles as the stem of the fixture's file name and, with dots replaced, as the test name.
    const char* file;
    int ploidy;
    double genome, heterozygosity, errorRate, repeatBases;
};

void PrintTo(const ReadsCase& c, std::ostream* out) {
    *out << c.file;
}

const ReadsCase kReadsCases[] = {
    {"hap_1M_c15_e1", 1, 1e6, 0, 0.01, 0},           {"hap_20M_c100_e0.5", 1, 20e6, 0, 0.005, 0},
    {"hap_5M_c40_r10", 1, 5e6, 0, 0.005, 519042},    {"hap_20M_c25_r20_e1", 1, 20e6, 0, 0.01, 4003201},
    {"hap_100M_c20", 1, 100e6, 0, 0.005, 10011457},  {"dip_5M_c15_h1", 2, 5e6, 0.01, 0.005, 0},
    {"dip_20M_c20_h1", 2, 20e6, 0.01, 0.005, 0},     {"dip_5M_c30_h0.1", 2, 5e6, 0.001, 0.005, 0},
    {"dip_5M_c50_h0.5", 2, 5e6, 0.005, 0.005, 0},    {"dip_5M_c60_h2_e1", 2, 5e6, 0.02, 0.01, 0},
    {"dip_5M_c100_h0.1_e1", 2, 5e6, 0.001, 0.01, 0}, {"dip_20M_c30_h0.5_r15", 2, 20e6, 0.005, 0.01, 3021869},
};

// A file that can't be opened yields an empty string rather than an exception; the caller asserts
// on that before parsing.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(VARNOK_SOURCE_DIR) + "/tests/model/data/profile/" + name + ".histo");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProfileOfReads : public ::testing::TestWithParam<ReadsCase> {};

TEST_P(ProfileOfReads, RecoversTheGenome) {
    const ReadsCase& c = GetParam();
    const std::string text = Fixture(c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    const CoverageHistogram spectrum = CoverageHistogram::FromHistogramText(text, c.file);
    const GenomeProfile profile = GenomeProfile::Fit(spectrum, spectrum.Estimate(), c.ploidy, 25);
    ASSERT_TRUE(profile.converged) << profile.reason;
    EXPECT_NEAR(profile.haploidLength / c.genome, 1, 0.02);
    EXPECT_NEAR(profile.model.heterozygosity, c.heterozygosity, 0.001);
    ASSERT_TRUE(profile.errorRateKnown);
    EXPECT_NEAR(profile.errorRate / c.errorRate, 1, 0.2);
    // For hap_5M_c40_r10 the margin is 0.2 * 519042, about 103808 bases; for hap_1M_c15_e1,
    // without repeats, it is 0.005 * 1e6 = 5000.
    EXPECT_NEAR(profile.repeatLength, c.repeatBases, std::max(0.2 * c.repeatBases, 0.005 * c.genome));
    EXPECT_GT(profile.modelFit, 0.95);
}

INSTANTIATE_TEST_SUITE_P(Reads, ProfileOfReads, ::testing::ValuesIn(kReadsCases), [](const auto& info) {
    std::string name = info.param.file;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
});

// Inputs that hold no genome to fit, or too little of one: no crash, and never a fit called converged.
TEST(ProfileOfDegenerate, GivesNoConvergedFit) {
    HistogramModel lowCoverage;
    lowCoverage.length = 5e6;
    lowCoverage.coverage = 2;
    lowCoverage.errorScale = 3e6;
    lowCoverage.errorMean = 0.02;
    const struct {
        const char* name;
        // The index is the count: in "errors only", 1000000 k-mers occur once and 30000 twice.
        // HistogramOf skips index 0.
        std::vector<uint64_t> bins;
    } cases[] = {
        {"errors only", {0, 1000000, 30000, 900, 20, 1}},
        {"coverage 2", ModelBins(lowCoverage, 3)},
        {"one count", {0, 0, 0, 0, 0, 5000}},
        {"two counts", {0, 100, 0, 0, 0, 5000, 4000}},
        {"flat", std::vector<uint64_t>(60, 1000)},
    };
    for (const auto& c : cases) {
        std::vector<uint64_t> bins = c.bins;
        // Pads the short lists with zeros to the length ModelBins already returns.
        bins.resize(CoverageHistogram::maxCount + 1, 0);
        const CoverageHistogram spectrum = HistogramOf(bins);
        for (const int ploidy : {1, 2}) {
            const GenomeProfile profile = GenomeProfile::Fit(spectrum, spectrum.Estimate(), ploidy, 25);
            EXPECT_FALSE(profile.converged) << c.name << " ploidy " << ploidy;
            EXPECT_FALSE(profile.reason.empty()) << c.name;
        }
    }
}

// Random histograms (a few counts to hundreds, k-mer numbers up to 2^60): the fit never throws, never calls
// itself converged, and what it reports is numbers in range.
TEST(ProfileOfDegenerate, RandomHistogramsGiveFiguresInRange) {
    std::mt19937_64 rng(23);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint64_t> bins(CoverageHistogram::maxCount + 1, 0);
        // The last count is 1 to 400 and the scale 2^0 to 2^60. At scale 1 every bin is 0, so an
        // empty histogram is among the possible inputs.
        const uint64_t last = 1 + rng() % 400, scale = uint64_t{1} << (rng() % 61);
        for (uint64_t c = 1 + rng() % 3; c <= last; ++c)
            bins[c] = rng() % 4 == 0 ? 0 : rng() % scale;
        const CoverageHistogram spectrum = HistogramOf(bins);
        for (const int ploidy : {1, 2}) {
            const GenomeProfile profile = GenomeProfile::Fit(spectrum, spectrum.Estimate(), ploidy, 21);
            // Declining to fit is a valid outcome here provided a reason is given; the figures are
            // then not checked.
            if (!profile.fitted) {
                EXPECT_FALSE(profile.reason.empty());
                continue;
            }
            // Noise is no genome's spectrum: a fit to it must not pass for one.
            EXPECT_FALSE(profile.converged) << round;
            EXPECT_FALSE(profile.reason.empty());
            // The lengths have no upper bound to test, so infinity needs the isfinite check. The
            // bounded figures below need none: NaN fails both comparisons and infinity fails the
            // upper one.
            for (const double figure : {profile.haploidLength, profile.uniqueLength, profile.repeatLength})
                EXPECT_TRUE(std::isfinite(figure) && figure >= 0) << round;
            EXPECT_TRUE(profile.modelFit >= 0 && profile.modelFit <= 1) << round;
            EXPECT_TRUE(profile.errorRate >= 0 && profile.errorRate <= 1) << round;
            EXPECT_TRUE(profile.model.heterozygosity >= 0 && profile.model.heterozygosity <= 0.1) << round;
        }
    }
}

} // namespace
