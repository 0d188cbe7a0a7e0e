/*
 * Turns read text into packed super-k-mers, spread over bins by minimizer. AddPiece translates
 * bases to 2-bit codes and passes each unbroken run of at least k of them to CutRun, which slides
 * a window over the hashes of its m-mers and calls Emit wherever a record must end. The buffers
 * codes and hashes hold one run at a time, so a run must be cut before the next one overwrites it.
 */
#include "core/SuperMerBinner.h"

#include "core/SuperMerRecord.h"
#include "kmer/kMers.h"

namespace MerCollections {

SuperMerBinner::SuperMerBinner(const MinimizerScheme& scheme, ChunkStore& bins, int32_t maxPieceBases)
    : scheme(scheme), bins(bins), codes(static_cast<size_t>(maxPieceBases) + 8),
      hashes(static_cast<size_t>(maxPieceBases) + 8) {}

int64_t SuperMerBinner::AddPiece(std::string_view bases) {
    const auto n = static_cast<int32_t>(bases.size());
    if (static_cast<size_t>(n) + 8 > codes.size()) {
        codes.resize(static_cast<size_t>(n) + 8);
        hashes.resize(static_cast<size_t>(n) + 8);
    }
    const char* text = bases.data();
    uint8_t* code = codes.data();
    const int32_t k = scheme.merSize;
    int32_t length = 0;
    int64_t binned = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int8_t c = CommonCode::kMers::baseCodes[static_cast<uint8_t>(text[i])];
        if (c < 0) [[unlikely]] {
            // A run shorter than k holds no k-mer and is dropped. With k = 5, ACGTANCGT gives one
            // k-mer from the run of 5 and none from the run of 3.
            if (length >= k) {
                CutRun(length);
                binned += length - k + 1;
            }
            length = 0;
            continue;
        }
        code[length++] = static_cast<uint8_t>(c);
    }
    if (length >= k) {
        CutRun(length);
        binned += length - k + 1;
    }
    return binned;
}

// The k-mers of codes[0..length) (length >= k): the hash of every canonical m-mer, then the window minimum
// over k - m + 1 of them for each k-mer, a super-k-mer ending where the minimum's value changes.
void SuperMerBinner::CutRun(int32_t length) {
    const int32_t k = scheme.merSize, m = scheme.minimizerSize;
    const int32_t window = k - m + 1;
    const uint8_t* code = codes.data();
    uint64_t* hash = hashes.data();
    // A shift by 64 is undefined, so m = 32 needs its own mask.
    const uint64_t mask = m == 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * m)) - 1;
    const int32_t topShift = 2 * (m - 1);
    uint64_t forward = 0, reverse = 0;
    for (int32_t j = 0; j < m - 1; ++j) {
        forward = (forward << 2) | code[j];
        reverse = (reverse >> 2) | (uint64_t{3u - code[j]} << topShift);
    }
    for (int32_t j = m - 1; j < length; ++j) {
        forward = ((forward << 2) | code[j]) & mask;
        reverse = (reverse >> 2) | (uint64_t{3u - code[j]} << topShift);
        // Hashing the smaller strand gives an m-mer and its reverse complement one hash, hence one
        // bin.
        hash[j - m + 1] = MinimizerScheme::Hash(forward < reverse ? forward : reverse);
    }
    const int32_t noMers = length - k + 1;
    int32_t minPos = 0;
    for (int32_t j = 1; j < window; ++j)
        if (hash[j] < hash[minPos]) minPos = j;
    uint64_t minimum = hash[minPos];
    int32_t start = 0;
    for (int32_t i = 1; i < noMers; ++i) {
        uint64_t now = minimum;
        // The old minimum has left the window, so all of it is scanned again. Otherwise only the
        // newest m-mer can lower the minimum.
        if (minPos < i) {
            minPos = i;
            for (int32_t j = i + 1; j < i + window; ++j)
                if (hash[j] < hash[minPos]) minPos = j;
            now = hash[minPos];
        } else if (hash[i + window - 1] < minimum) {
            minPos = i + window - 1;
            now = hash[minPos];
        }
        // The cut follows the hash value, not its position, so a repeated minimizer does not split
        // a record. The length limit keeps noMers within one byte: 300 k-mers of one minimum give
        // records of 255 and 45.
        if (now != minimum || i - start == SuperMerRecord::maxMers) {
            Emit(start, i - start, minimum);
            start = i;
        }
        minimum = now;
    }
    Emit(start, noMers - start, minimum);
}

void SuperMerBinner::Emit(int32_t firstMer, int32_t noMers, uint64_t minimizerHash) {
    const int32_t k = scheme.merSize;
    const int32_t bytes = SuperMerRecord::Bytes(noMers, k);
    uint8_t* out = bins.Reserve(scheme.BinOf(minimizerHash), static_cast<uint32_t>(bytes));
    out[0] = static_cast<uint8_t>(noMers);
    out[1] = SuperMerRecord::TagOf(minimizerHash);
    uint8_t* packed = out + SuperMerRecord::headerBytes;
    const uint8_t* code = codes.data() + firstMer;
    const int32_t noBases = noMers + k - 1;
    int32_t j = 0;
    for (; j + 4 <= noBases; j += 4)
        *packed++ = static_cast<uint8_t>(code[j] | (code[j + 1] << 2) | (code[j + 2] << 4) | (code[j + 3] << 6));
    // For example, 10 k-mers of k = 25 have 34 bases: 8 full bytes, then 2 bases in a ninth whose
    // upper 4 bits stay 0.
    if (j < noBases) {
        uint32_t last = 0;
        for (int32_t t = 0; j + t < noBases; ++t)
            last |= static_cast<uint32_t>(code[j + t]) << (2 * t);
        *packed = static_cast<uint8_t>(last);
    }
}

void SuperMerBinner::Flush() {
    bins.Flush();
}

} // namespace MerCollections
