#include "seqio/DistinctMerSample.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "kmer/DistinctMerEstimator.h"
#include "kmer/kMers.h"
#include "platform/FileLimits.h"
#include "platform/WorkerThreads.h"
#include "seqio/BufferedReader.h"
#include "seqio/ReadBatch.h"
#include "seqio/SeqFiles.h"

namespace CommonCode {

namespace {

// One worker's share: estimators for the first and second halves, and its totals.
struct SampleState {
    DistinctMerEstimator firstHalf;
    DistinctMerEstimator secondHalf;
    DistinctMerSampleResult totals;
    bool allEnded = true;
    // The sampled k-mers, each once after a compaction, with those added since (Tiler).
    std::vector<uint64_t> distinctSample;
    // Sampled k-mers seen more than once, as found by the compactions.
    std::vector<uint64_t> repeatedSample;
    // The worker's batch, kept from file to file: a file of one read costs no allocation of its own.
    ReadBatch batch;
};

// Sorts the sampled k-mers and keeps each once, moving those seen again to repeated (sorted, each once).
void CompactSample(std::vector<uint64_t>& sampled, std::vector<uint64_t>& repeated) {
    std::sort(sampled.begin(), sampled.end());
    const size_t repeatedBefore = repeated.size();
    size_t kept = 0;
    for (size_t i = 0; i < sampled.size();) {
        size_t j = i + 1;
        while (j < sampled.size() && sampled[j] == sampled[i])
            ++j;
        if (j - i > 1) repeated.push_back(sampled[i]);
        sampled[kept++] = sampled[i];
        i = j;
    }
    sampled.resize(kept);
    std::sort(repeated.begin() + static_cast<std::ptrdiff_t>(repeatedBefore), repeated.end());
    std::inplace_merge(repeated.begin(), repeated.begin() + static_cast<std::ptrdiff_t>(repeatedBefore),
                       repeated.end());
    repeated.erase(std::unique(repeated.begin(), repeated.end()), repeated.end());
}

struct Tiler {
    int32_t merSize;
    bool canonical;
    std::vector<uint64_t> merSet;
    std::vector<uint8_t> merValid;

    // Every sampled occurrence is appended; once they are twice as many as the distinct ones held after
    // the last compaction (and at least compactAt), they are compacted to one each, so that a repetitive
    // input (one k-mer over and over) holds each distinct sampled k-mer once, not every occurrence.
    std::vector<uint64_t>* distinctSample = nullptr;
    std::vector<uint64_t>* repeatedSample = nullptr;
    size_t compactAt = 0;
    static constexpr size_t leastCompaction = 1 << 16;

    // Adds the k-mers of read (a piece of a batch, so of bounded length); returns the valid ones.
    int64_t Add(std::string_view read, DistinctMerEstimator& estimator) {
        int64_t valid = 0;
        {
            const int32_t m = kMers::GenerateMersFromRead(read, merSize, merSet, merValid);
            for (int32_t i = 0; i < m; ++i) {
                if (!merValid[i]) continue;
                uint64_t mer = merSet[i];
                if (canonical) mer = std::min(mer, kMers::ReverseComplement(mer, merSize));
                estimator.Add(mer);
                // The top byte of the hash picks 1 k-mer value in 256, whatever its position or count.
                if ((DistinctMerEstimator::Mix(mer) >> 56) == 0) {
                    distinctSample->push_back(mer);
                    if (distinctSample->size() >= std::max(compactAt, leastCompaction)) {
                        CompactSample(*distinctSample, *repeatedSample);
                        compactAt = 2 * distinctSample->size();
                    }
                }
                ++valid;
            }
        }
        return valid;
    }
};

void SampleFile(const std::string& readsFN, ReadFormat fileFormat, int64_t basesPerFile, Tiler& tiler,
                SampleState& state, RecordRoom* recordRoom) {
    const ReadFormat format =
        fileFormat != ReadFormat::unknown ? fileFormat : SeqFiles::DetermineFileFormat(readsFN);
    if (format != ReadFormat::fasta && format != ReadFormat::fastq) return;
    const bool fastq = format == ReadFormat::fastq;
    BufferedReader reader(format, readsFN, nullptr, BufferedReader::defaultBufferSize, recordRoom);
    ReadBatch& batch = state.batch;
    const int32_t overlap = tiler.merSize - 1;
    DistinctMerSampleResult& t = state.totals;
    ++t.files;
    const int64_t half = basesPerFile / 2;
    int64_t taken = 0;
    bool ended = false;
    bool leftOver = false; // bases of the file read but not taken
    while (taken < basesPerFile && !ended) {
        const int32_t n = reader.FillBatch(batch, overlap);
        ended = n == 0;
        int32_t p = 0;
        for (; p < n && taken < basesPerFile; ++p) {
            // A window after a record's first repeats the last overlap bases of the one before: taken
            // already, they only complete the k-mers that reach into the new bases.
            const std::string_view piece = batch.Bases(p);
            const ReadBatch::Piece& info = batch.PieceAt(p);
            const int64_t skip = info.startsRecord ? 0 : overlap;
            const int64_t fresh = static_cast<int64_t>(piece.size()) - skip;
            const int64_t length = std::min(fresh, basesPerFile - taken);
            if (length < fresh) leftOver = true; // cut short: the file goes on
            if (info.startsRecord) {
                ++t.reads;
                t.textBytes += info.headerBytes + 2;
                if (fastq) t.textBytes += 2;
            }
            t.bases += length;
            t.textBytes += fastq ? 2 * length : length;
            // The part before the half mark goes to the first half, the rest to the second; the k-mers
            // spanning the mark count in the second.
            const int64_t inFirst = std::clamp<int64_t>(half - taken, 0, length);
            const int64_t firstMers =
                inFirst == 0
                    ? 0
                    : tiler.Add(piece.substr(0, static_cast<size_t>(skip + inFirst)), state.firstHalf);
            const size_t secondStart =
                inFirst == 0 ? 0
                             : static_cast<size_t>(std::max<int64_t>(skip + inFirst - tiler.merSize + 1, 0));
            const int64_t secondMers =
                inFirst == length
                    ? 0
                    : tiler.Add(piece.substr(secondStart, static_cast<size_t>(skip + length) - secondStart),
                                state.secondHalf);
            t.halfMers += firstMers;
            t.wholeMers += firstMers + secondMers;
            taken += length;
        }
        if (p < n) leftOver = true; // pieces of the batch are left: the file goes on
    }
    // The share taken to the last base: whether the file ends there is known only by reading on.
    if (!ended && !leftOver) ended = reader.FillBatch(batch, overlap) == 0;
    if (!ended || leftOver) state.allEnded = false;
}

} // namespace

namespace {

// Distinct genome k-mers seen after n error-free positions drawn from genomeMers equally likely ones.
double SeenOfGenome(double genomeMers, double n) {
    return -genomeMers * std::expm1(-n / genomeMers);
}

// The share u of error-free positions for which the model of ExtrapolateDistinct meets (n, d) with this
// genome size; the model falls as u grows, from n at u = 0. Empty when no u in [0, 1] fits.
std::optional<double> ErrorFreeShare(double genomeMers, double n, double d) {
    auto model = [&](double u) { return SeenOfGenome(genomeMers, u * n) + (1 - u) * n; };
    if (model(1.0) > d || model(0.0) < d) return std::nullopt;
    double low = 0.0, high = 1.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (low + high);
        (model(mid) > d ? low : high) = mid;
    }
    return 0.5 * (low + high);
}

} // namespace

std::optional<double> DistinctMerSampleResult::GenomeMers() const {
    const auto n1 = static_cast<double>(halfMers), n2 = static_cast<double>(wholeMers);
    const double d1 = halfDistinct, d2 = wholeDistinct;
    if (n1 <= 0 || n2 <= n1 || d1 <= 0 || d2 <= d1) return std::nullopt;
    auto misfit = [&](double genomeMers) -> std::optional<double> {
        const std::optional<double> u = ErrorFreeShare(genomeMers, n1, d1);
        if (!u) return std::nullopt;
        return SeenOfGenome(genomeMers, *u * n2) + (1 - *u) * n2 - d2;
    };
    constexpr int32_t steps = 400;
    const double lowest = d1 * 1e-3, highest = n2 * 1e3;
    const double factor = std::pow(highest / lowest, 1.0 / steps);
    std::optional<double> genomeMers;
    std::optional<double> previous;
    double previousG = lowest;
    for (int32_t i = 0; i <= steps; ++i) {
        const double g = lowest * std::pow(factor, i);
        const std::optional<double> m = misfit(g);
        if (m && previous && (*m >= 0) != (*previous >= 0)) {
            double low = previousG, high = g;
            for (int j = 0; j < 60; ++j) {
                const double mid = std::sqrt(low * high);
                const std::optional<double> mm = misfit(mid);
                if (!mm) break;
                ((*mm >= 0) == (*previous >= 0) ? low : high) = mid;
            }
            genomeMers = std::sqrt(low * high);
        }
        if (m) {
            previous = m;
            previousG = g;
        }
    }
    return genomeMers;
}

double DistinctMerSampleResult::ExtrapolateDistinct(double totalMers) const {
    const auto n1 = static_cast<double>(halfMers), n2 = static_cast<double>(wholeMers);
    const double d1 = halfDistinct, d2 = wholeDistinct;
    if (wholeInput || totalMers <= n2) return d2;
    // The upper bound: new k-mers at the rate between the half and the whole sample (the sample's average
    // rate without a second half). Distinct counts grow ever more slowly, so nothing beyond is plausible.
    const double rate = n2 > n1 ? std::max(0.0, d2 - d1) / (n2 - n1) : (n2 > 0 ? d2 / n2 : 1.0);
    const double linear = std::min(d2 + std::min(rate, 1.0) * (totalMers - n2), totalMers);
    if (n1 <= 0 || n2 <= n1 || d1 <= 0 || d2 <= d1) return std::max(linear, d2);
    // The model: a share u of positions is error-free and hits one of G genome k-mers at random (seen:
    // G (1 - e^(-u n / G))); every other position holds an error and a k-mer of its own ((1 - u) n). The
    // two sample points fix u and G: for each G on a logarithmic scan, u is fitted to the half, and the
    // root of the misfit at the whole sample, the largest G where there are several, gives the model.
    const std::optional<double> genomeMers = GenomeMers();
    if (!genomeMers) return std::max(linear, d2);
    const double u = ErrorFreeShare(*genomeMers, n1, d1).value_or(0.0);
    const double model = SeenOfGenome(*genomeMers, u * totalMers) + (1 - u) * totalMers;
    return std::clamp(model, d2, std::max(linear, d2));
}

DistinctMerSampleResult DistinctMerSample::Sample(const std::vector<std::string>& readsFNs,
                                                  ReadFormat fileFormat, int32_t merSize, bool canonical,
                                                  int64_t basesPerFile, int32_t noThreads,
                                                  RecordRoom* recordRoom) {
    // Each worker holds one file open at a time: the workers leave room, under the open-file limit, for
    // the descriptors the run opens later (its temporary file, the outputs, the readers of the count).
    constexpr int64_t descriptorsKept = 32;
    const int64_t byDescriptors = CommonCode::FreeFileDescriptors() - descriptorsKept;
    const auto workers =
        static_cast<size_t>(std::clamp<int64_t>(std::min<int64_t>(noThreads, byDescriptors), 1,
                                                std::max<int64_t>(static_cast<int64_t>(readsFNs.size()), 1)));
    std::vector<SampleState> states(workers);
    std::vector<Tiler> tilers;
    for (SampleState& state : states)
        tilers.push_back(Tiler{merSize, canonical, {}, {}, &state.distinctSample, &state.repeatedSample});
    // Each worker takes the next file and samples it with its own state.
    CommonCode::WorkerThreads::ForEach(
        static_cast<int32_t>(workers), readsFNs.size(), [&](size_t f, int32_t w) {
            SampleFile(readsFNs[f], fileFormat, basesPerFile, tilers[static_cast<size_t>(w)],
                       states[static_cast<size_t>(w)], recordRoom);
        });

    DistinctMerSampleResult result;
    DistinctMerEstimator firstHalf, whole;
    std::vector<uint64_t> repeatedSample;
    result.wholeInput = true;
    for (const SampleState& state : states) {
        const DistinctMerSampleResult& t = state.totals;
        result.files += t.files;
        result.reads += t.reads;
        result.bases += t.bases;
        result.textBytes += t.textBytes;
        result.halfMers += t.halfMers;
        result.wholeMers += t.wholeMers;
        result.wholeInput = result.wholeInput && state.allEnded;
        firstHalf.Merge(state.firstHalf);
        whole.Merge(state.firstHalf);
        whole.Merge(state.secondHalf);
        result.distinctSample.insert(result.distinctSample.end(), state.distinctSample.begin(),
                                     state.distinctSample.end());
        repeatedSample.insert(repeatedSample.end(), state.repeatedSample.begin(), state.repeatedSample.end());
    }
    std::vector<uint64_t>& sampled = result.distinctSample;
    // Seen again: within a worker (its compactions) or by two workers (twice here).
    CompactSample(sampled, repeatedSample);
    result.repeatedShare =
        sampled.empty() ? 0.0
                        : static_cast<double>(repeatedSample.size()) / static_cast<double>(sampled.size());
    result.halfDistinct = firstHalf.Estimate();
    result.wholeDistinct = whole.Estimate();
    return result;
}

} // namespace CommonCode
