#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seqio/ReadFormat.h"
#include "seqio/RecordRoom.h"

namespace CommonCode {

// What the start of the input says about its distinct k-mers, so that a run can plan its bins and buckets
// before counting: the distinct k-mers of a sample made of the first bases of every
// read file, estimated twice, for the sample's first half (the first half of each file's share) and for
// the whole sample. Sequencing errors keep adding new k-mers at a steady rate once the genome's own are
// mostly seen, so the growth between the two extrapolates to the whole input.
struct DistinctMerSampleResult {
    int64_t files = 0;        // read files sampled (those of an unknown format are passed over)
    int64_t reads = 0;        // reads sampled, in full or in part
    int64_t bases = 0;        // bases tiled
    int64_t textBytes = 0;    // text the sample covered: headers, bases, qualities and line ends (one line
                              // per FASTA sequence is assumed: a file wrapped at 60 bases holds 1.7% more)
    int64_t halfMers = 0;     // valid k-mer positions of the first half
    int64_t wholeMers = 0;    // valid k-mer positions of the whole sample
    double halfDistinct = 0;  // estimated distinct k-mers of the first half
    double wholeDistinct = 0; // estimated distinct k-mers of the whole sample
    bool wholeInput = false;  // every file was read to its end: wholeDistinct is the input's
    // The distinct k-mers of the sample (in the form counted) whose hash falls in 1 of sampledShare,
    // ascending: a uniform sample of the distinct k-mers by value, whose quantiles split the k-mer space
    // into ranges holding equal numbers of distinct k-mers.
    std::vector<uint64_t> distinctSample;
    static constexpr int32_t sampledShare = 256;
    // The share of distinctSample seen at least twice in the sample.
    double repeatedShare = 0;

    // Distinct k-mers of an input with totalMers valid k-mer positions, from a model fitted to the two
    // sample points: a share of positions error-free, each drawing one of a fixed set of genome k-mers at
    // random, the others each holding a k-mer of their own (an error). Uneven coverage and repeats make the
    // real count grow more slowly than the model says once the genome is covered, so it errs high (the safe
    // side for a memory plan). Never below the sample's own count, nor above new k-mers at the rate
    // between the half and the whole sample, nor above totalMers.
    double ExtrapolateDistinct(double totalMers) const;
    // The model's number of genome k-mers (those the error-free positions draw from), fitted to the two
    // sample points; none when the points fit no genome. Once the input covers the genome a few times,
    // these are the k-mers it sees repeatedly.
    std::optional<double> GenomeMers() const;
};

class DistinctMerSample {
public:
    // Reads up to basesPerFile bases from the start of each file (the last read of a file's share is cut
    // short), through BufferedReader, on up to noThreads threads (one file each at a time). fileFormat
    // fasta or fastq, or unknown to tell each file's from its first character. With canonical, a k-mer and
    // its reverse complement are one (the smaller is added). Read errors throw VarnokError naming the file.
    // recordRoom (when given): where the readers' FASTQ buffers grow for long records (BufferedReader).
    static DistinctMerSampleResult Sample(const std::vector<std::string>& readsFNs, ReadFormat fileFormat,
                                          int32_t merSize, bool canonical, int64_t basesPerFile,
                                          int32_t noThreads = 1, RecordRoom* recordRoom = nullptr);
};

} // namespace CommonCode
