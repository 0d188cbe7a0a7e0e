#include "seqio/DistinctMerSample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/ReadSimulator.h"
#include "common/Sanitizers.h"
#include "kmer/DistinctMerEstimator.h"
#include "kmer/kMers.h"
#include "seqio/SeqTestFiles.h"

using CommonCode::DistinctMerSample;
using CommonCode::DistinctMerSampleResult;
using TestSupport::ReadSimulator;
using TestSupport::SeqTestDir;

namespace {

constexpr int32_t k = 25;

std::string Fastq(const std::vector<std::string>& reads) {
    std::string text;
    for (size_t r = 0; r < reads.size(); ++r)
        text +=
            "@r" + std::to_string(r) + "\n" + reads[r] + "\n+\n" + std::string(reads[r].size(), 'I') + "\n";
    return text;
}

std::string Fasta(const std::vector<std::string>& reads) {
    std::string text;
    for (size_t r = 0; r < reads.size(); ++r)
        text += ">r" + std::to_string(r) + "\n" + reads[r] + "\n";
    return text;
}

// The brute-force sample: the first basesPerFile bases of each file's reads, split at half of that, tiled by
// text; k-mers holding anything but ACGT are left out.
struct Oracle {
    std::set<std::string> half, whole;
    int64_t halfMers = 0, wholeMers = 0, bases = 0;

    void AddPart(const std::string& part, bool first, bool canonical) {
        for (size_t i = 0; i + k <= part.size(); ++i) {
            std::string mer = part.substr(i, k);
            if (mer.find_first_not_of("ACGT") != std::string::npos) continue;
            if (canonical) mer = std::min(mer, ReadSimulator::ReverseComplement(mer));
            whole.insert(mer);
            ++wholeMers;
            if (first) {
                half.insert(mer);
                ++halfMers;
            }
        }
    }
    void AddFile(const std::vector<std::string>& reads, int64_t basesPerFile, bool canonical) {
        int64_t taken = 0;
        for (const std::string& read : reads) {
            if (taken >= basesPerFile) break;
            const std::string used = read.substr(0, static_cast<size_t>(basesPerFile - taken));
            const int64_t inFirst = std::clamp<int64_t>(basesPerFile / 2 - taken, 0, used.size());
            AddPart(used.substr(0, inFirst), true, canonical);
            if (inFirst < static_cast<int64_t>(used.size()))
                AddPart(used.substr(static_cast<size_t>(std::max<int64_t>(inFirst - k + 1, 0))), false,
                        canonical);
            taken += static_cast<int64_t>(used.size());
        }
        bases += taken;
    }
};

struct Inputs {
    SeqTestDir dir;
    std::vector<std::vector<std::string>> reads;
    std::vector<std::string> files;
};

// Two FASTQ files of 4,100 reads of 150 bases from one 200 kbp genome, 1% errors, and some reads with N.
void MakeInputs(Inputs& in) {
    ReadSimulator sim(5);
    const std::string genome = sim.RandomBases(200000);
    for (int f = 0; f < 2; ++f) {
        std::vector<std::string> reads = sim.Reads(genome, 4100, 150, 0.01);
        for (size_t r = 0; r < reads.size(); r += 37)
            reads[r][70] = 'N';
        in.files.push_back(in.dir.Write("reads" + std::to_string(f) + ".fq", Fastq(reads)));
        in.reads.push_back(std::move(reads));
    }
}

void ExpectMatches(const DistinctMerSampleResult& result, const Oracle& oracle) {
    EXPECT_EQ(result.bases, oracle.bases);
    EXPECT_EQ(result.wholeMers, oracle.wholeMers);
    EXPECT_EQ(result.halfMers, oracle.halfMers);
    const auto whole = static_cast<double>(oracle.whole.size());
    const auto half = static_cast<double>(oracle.half.size());
    EXPECT_NEAR(result.wholeDistinct, whole, 0.02 * whole);
    EXPECT_NEAR(result.halfDistinct, half, 0.02 * half);
}

TEST(DistinctMerSampleTest, SampleOfTheFirstBasesOfEachFileMatchesTheBruteForceCount) {
    Inputs in;
    MakeInputs(in);
    const int64_t fileBases = 4100 * 150;
    struct Case {
        const char* name;
        int64_t basesPerFile;
        bool canonical;
        bool wholeInput;
    };
    const Case cases[] = {
        {"whole files, canonical", fileBases, true, true},
        {"whole files and more, not canonical", 2 * fileBases, false, true},
        {"a read cut short, canonical", 100075, true, false},
        {"a tenth, not canonical", fileBases / 10, false, false},
    };
    for (const Case& c : cases) {
        // Under ThreadSanitizer the two threads' sample of whole files (canonical) and of a tenth (not
        // canonical) only: the brute force oracle, instrumented too, takes most of the time.
        if (TestSupport::underThreadSanitizer && c.canonical != c.wholeInput) continue;
        SCOPED_TRACE(c.name);
        Oracle oracle;
        for (const auto& reads : in.reads)
            oracle.AddFile(reads, c.basesPerFile, c.canonical);
        const DistinctMerSampleResult result = DistinctMerSample::Sample(
            in.files, CommonCode::ReadFormat::fastq, k, c.canonical, c.basesPerFile);
        ExpectMatches(result, oracle);
        EXPECT_EQ(result.files, 2);
        EXPECT_EQ(result.wholeInput, c.wholeInput);
        EXPECT_GT(result.halfDistinct, 0.0);
        EXPECT_LE(result.halfDistinct, result.wholeDistinct);
    }
}

// The sample holds each sampled distinct k-mer once and knows which were seen again, whatever the input
// repeats: one k-mer over and over (poly-A, whose k-mer is sampled), a short repeat, random reads. The
// brute force: the distinct k-mers of the files whose hash is sampled, and of those the ones seen twice.
TEST(DistinctMerSampleTest, SampleHoldsEachSampledMerOnceOnRepetitiveInput) {
    ReadSimulator sim(11);
    const std::string genome = sim.RandomBases(50000);
    const std::string unit = sim.RandomBases(40);
    std::string repeat;
    while (repeat.size() < 200000)
        repeat += unit;
    struct Case {
        const char* name;
        std::vector<std::string> reads;
    };
    const std::vector<Case> cases = {
        {"poly-A record", {std::string(300000, 'A')}},
        {"a repeat of 40 bases", {repeat}},
        {"random reads", sim.Reads(genome, 3000, 150, 0.01)},
    };
    // The poly-A k-mer is one the sample keeps: every occurrence of it passes the hash.
    ASSERT_EQ(
        CommonCode::DistinctMerEstimator::Mix(CommonCode::kMers::CondenseMer(std::string(k, 'A'))) >> 56, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeqTestDir dir;
        const std::vector<std::string> files = {dir.Write("a.fa", Fasta(c.reads)),
                                                dir.Write("b.fa", Fasta(c.reads))};
        std::map<uint64_t, int64_t> seen;
        for (const std::string& read : c.reads)
            for (size_t i = 0; i + k <= read.size(); ++i) {
                const std::string text = read.substr(i, k);
                const uint64_t mer =
                    CommonCode::kMers::CondenseMer(std::min(text, ReadSimulator::ReverseComplement(text)));
                if ((CommonCode::DistinctMerEstimator::Mix(mer) >> 56) == 0) seen[mer] += 2; // two files
            }
        std::vector<uint64_t> expected;
        for (const auto& [mer, count] : seen)
            expected.push_back(mer);
        for (const int32_t threads : {1, 2}) {
            const DistinctMerSampleResult result =
                DistinctMerSample::Sample(files, CommonCode::ReadFormat::fasta, k, true, 1 << 20, threads);
            EXPECT_EQ(result.distinctSample, expected) << threads << " threads";
            // Both files hold every k-mer: each sampled one is seen again.
            EXPECT_EQ(result.repeatedShare, expected.empty() ? 0.0 : 1.0);
        }
        const DistinctMerSampleResult one =
            DistinctMerSample::Sample({files[0]}, CommonCode::ReadFormat::fasta, k, true, 1 << 20, 1);
        size_t repeated = 0;
        for (const auto& [mer, count] : seen)
            repeated += count > 2;
        EXPECT_EQ(one.distinctSample, expected);
        EXPECT_DOUBLE_EQ(one.repeatedShare, expected.empty() ? 0.0
                                                             : static_cast<double>(repeated) /
                                                                   static_cast<double>(expected.size()));
    }
}

TEST(DistinctMerSampleTest, ThreadsGiveTheSameSampleAsOne) {
    Inputs in;
    MakeInputs(in);
    in.files.push_back(in.files[0]); // a third file, read by a third thread
    const DistinctMerSampleResult one =
        DistinctMerSample::Sample(in.files, CommonCode::ReadFormat::unknown, k, true, 300000, 1);
    const DistinctMerSampleResult three =
        DistinctMerSample::Sample(in.files, CommonCode::ReadFormat::unknown, k, true, 300000, 3);
    EXPECT_EQ(one.files, 3);
    EXPECT_EQ(three.files, one.files);
    EXPECT_EQ(three.reads, one.reads);
    EXPECT_EQ(three.textBytes, one.textBytes);
    EXPECT_EQ(three.wholeMers, one.wholeMers);
    EXPECT_EQ(three.halfMers, one.halfMers);
    EXPECT_EQ(three.wholeDistinct, one.wholeDistinct);
    EXPECT_EQ(three.halfDistinct, one.halfDistinct);
}

TEST(DistinctMerSampleTest, FormatsAreDetectedPerFileAndTextBytesCounted) {
    Inputs in;
    MakeInputs(in);
    const std::string fasta = Fasta(in.reads[1]);
    const std::vector<std::string> files = {in.files[0], in.dir.Write("reads.fa", fasta),
                                            in.dir.Write("notes.txt", "neither FASTA nor FASTQ\n")};
    Oracle oracle;
    oracle.AddFile(in.reads[0], 1 << 30, true);
    oracle.AddFile(in.reads[1], 1 << 30, true);
    const DistinctMerSampleResult result =
        DistinctMerSample::Sample(files, CommonCode::ReadFormat::unknown, k, true, 1 << 30);
    ExpectMatches(result, oracle);
    EXPECT_EQ(result.files, 2);
    EXPECT_TRUE(result.wholeInput);
    EXPECT_EQ(result.textBytes, static_cast<int64_t>(Fastq(in.reads[0]).size() + fasta.size()));
}

// Distinct canonical k-mers of reads, packed by hand two bits a base.
size_t ExactCanonicalDistinct(const std::vector<std::string>& reads) {
    auto code = [](char c) { return static_cast<uint64_t>(c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3); };
    std::vector<uint64_t> mers;
    for (const std::string& read : reads)
        for (size_t i = 0; i + k <= read.size(); ++i) {
            uint64_t forward = 0, reverse = 0;
            for (size_t j = 0; j < k; ++j) {
                forward = forward << 2 | code(read[i + j]);
                reverse = reverse << 2 | (3 - code(read[i + k - 1 - j]));
            }
            mers.push_back(std::min(forward, reverse));
        }
    std::sort(mers.begin(), mers.end());
    return static_cast<size_t>(std::unique(mers.begin(), mers.end()) - mers.begin());
}

// 30x of a 100 kbp genome with 1% errors (20,000 reads), sampled at its first 0.75x to 6x: the extrapolation
// to the whole input errs high, by little once the sample covers the genome a few times. Below that, the few
// hundred reads of the sample are too uneven for the model and the rate bound is all that is left.
TEST(DistinctMerSampleTest, ExtrapolationFromTheSampleErrsHighButNotFar) {
    SeqTestDir dir;
    ReadSimulator sim(8);
    const std::string genome = sim.RandomBases(100000);
    const std::vector<std::string> reads = sim.Reads(genome, 20000, 150, 0.01);
    const std::string file = dir.Write("reads.fq", Fastq(reads));
    const auto exact = static_cast<double>(ExactCanonicalDistinct(reads));
    const double totalMers = 20000.0 * (150 - k + 1);
    const std::pair<int64_t, double> cases[] = {{75000, 4.0}, {150000, 3.0}, {300000, 1.15}, {600000, 1.1}};
    for (const auto& [sampleBases, highest] : cases) {
        const DistinctMerSampleResult sample =
            DistinctMerSample::Sample({file}, CommonCode::ReadFormat::fastq, k, true, sampleBases);
        ASSERT_FALSE(sample.wholeInput);
        const double estimate = sample.ExtrapolateDistinct(totalMers);
        EXPECT_GE(estimate, 0.98 * exact) << sampleBases;
        EXPECT_LE(estimate, highest * exact) << sampleBases;
        // Never below the sample's own count, never more new k-mers than new positions.
        EXPECT_EQ(sample.ExtrapolateDistinct(0), sample.wholeDistinct);
        EXPECT_LE(sample.ExtrapolateDistinct(static_cast<double>(sample.wholeMers) + 10),
                  sample.wholeDistinct + 10);
    }
}

} // namespace
