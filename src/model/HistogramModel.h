#pragma once
#include <array>
#include <cstdint>

namespace Varnok {

// The k-mer spectrum a genome gives, as the profile fits it. A genome of haploid length L whose loci are
// unique or, with probability d, one of a pair of identical copies, read at coverage λ per haplotype copy;
// with ploidy 2 a k-mer of one haplotype differs from the other's with probability a = 1 − (1 − h)^k (h the
// heterozygosity per base). Its distinct k-mers fall in four peaks at λ, 2λ, 3λ and 4λ:
//   ploidy 1: t1 = 1 − d, t2 = d
//   ploidy 2: t1 = 2(1 − d)a + 2d a² + 2d a q,  t2 = (1 − d)q + d a²,  t3 = 2d a q,  t4 = d q²   (q = 1 − a)
// (a unique locus is one k-mer at 2λ or, heterozygous, two at λ; a pair of copies is one k-mer at 4λ, or
// with one copy heterozygous one at 3λ and one at λ, or with both two at λ and one at 2λ). Peak i holds
// L t_i k-mers whose counts follow a negative binomial of mean iλ and variance iλ (1 + β): the overdispersion
// β is shared. The error k-mers, each read at a small mean of its own, add A times a negative binomial of
// mean μe and overdispersion βe (near a Poisson at high coverage, a long tail where errors recur).
struct HistogramModel {
    static constexpr int noPeaks = 4;

    int ploidy = 1;
    int merSize = 25;
    double length = 0;              // L, in k-mers (= bases for a genome much longer than k)
    double coverage = 1;            // λ, per haplotype copy
    double overdispersion = 0;      // β
    double duplication = 0;         // d
    double heterozygosity = 0;      // h per base, ploidy 2 only
    double errorScale = 0;          // A
    double errorMean = 0.1;         // μe
    double errorOverdispersion = 1; // βe

    // L t_i for the peaks at 1λ .. 4λ.
    std::array<double, noPeaks> PeakMers() const;
    // The expected distinct k-mers of count c of peak i (1 .. 4), of the genome (every peak) and of errors.
    double Peak(int i, uint64_t c) const;
    double Genome(uint64_t c) const;
    double Errors(uint64_t c) const;
    double Total(uint64_t c) const { return Genome(c) + Errors(c); }
    // The genome's k-mers of unique loci (1 − d of L): the curve of unique sequence.
    double Unique(uint64_t c) const;

    // ln of the negative binomial probability of c at mean μ and variance μ (1 + β); a Poisson for β → 0.
    static double LogCountProbability(double mean, double overdispersion, uint64_t c);
};

} // namespace Varnok
