#include "core/SuperMerBinner.h"

#include <cstring>

#include "core/SuperMerRecord.h"
#include "kmer/kMers.h"

namespace MerCollections {

namespace {

// Codes read eight at a time (Pack) and packed words read one past a record's last (Emit): the buffers'
// slack beyond the longest run.
constexpr size_t codeSlack = 64;
constexpr size_t wordSlack = 4;

} // namespace

SuperMerBinner::SuperMerBinner(const MinimizerScheme& scheme, ChunkStore& bins, int32_t maxPieceBases)
    : scheme(scheme), bins(bins) {
    Reserve(static_cast<size_t>(maxPieceBases));
}

void SuperMerBinner::Reserve(size_t bases) {
    codes.resize(bases + codeSlack);
    packed.resize(bases / 32 + wordSlack);
    hashes.resize(bases + codeSlack);
}

int64_t SuperMerBinner::AddPiece(std::string_view bases) {
    const auto n = static_cast<int32_t>(bases.size());
    if (static_cast<size_t>(n) + codeSlack > codes.size()) Reserve(static_cast<size_t>(n));
    const char* text = bases.data();
    uint8_t* code = codes.data();
    const int32_t k = scheme.merSize;
    int32_t length = 0;
    int64_t binned = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int8_t c = CommonCode::kMers::baseCodes[static_cast<uint8_t>(text[i])];
        if (c < 0) [[unlikely]] {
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

// codes[0..length) into packed, eight codes (one a byte, each 0..3) folded into 16 bits at a time: pairs
// of bytes into 4 bits, pairs of those into a byte, pairs of bytes into 16 bits, first base lowest. The
// codes past length are cleared first, so that the last word is zero past the run's end.
void SuperMerBinner::Pack(int32_t length) {
    uint8_t* code = codes.data();
    const auto words = static_cast<size_t>(length + 31) / 32;
    std::memset(code + length, 0, words * 32 - static_cast<size_t>(length));
    uint64_t* out = packed.data();
    for (size_t w = 0; w < words; ++w) {
        uint64_t word = 0;
        for (int32_t part = 0; part < 4; ++part) {
            uint64_t x;
            std::memcpy(&x, code + 32 * w + 8 * part, sizeof x);
            x = (x | (x >> 6)) & 0x000F000F000F000Fu;
            x = (x | (x >> 12)) & 0x000000FF000000FFu;
            x = (x | (x >> 24)) & 0xFFFFu;
            word |= x << (16 * part);
        }
        out[w] = word;
    }
    out[words] = 0;
}

// The k-mers of codes[0..length) (length >= k): the hash of every canonical m-mer, then the window minimum
// over k - m + 1 of them for each k-mer, a super-k-mer ending where the minimum's value changes.
void SuperMerBinner::CutRun(int32_t length) {
    Pack(length);
    const int32_t k = scheme.merSize, m = scheme.minimizerSize;
    const int32_t window = k - m + 1;
    const uint8_t* code = codes.data();
    uint64_t* hash = hashes.data();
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
        if (minPos < i) {
            minPos = i;
            for (int32_t j = i + 1; j < i + window; ++j)
                if (hash[j] < hash[minPos]) minPos = j;
            now = hash[minPos];
        } else if (hash[i + window - 1] < minimum) {
            minPos = i + window - 1;
            now = hash[minPos];
        }
        if (now != minimum || i - start == SuperMerRecord::maxMers) {
            Emit(start, i - start, minimum);
            start = i;
        }
        minimum = now;
    }
    Emit(start, noMers - start, minimum);
}

// The record's bases are packed's bits from 2 firstMer on, copied a 64-bit word at a time, the last word
// cleared past the record's last base. Whole words are stored: up to 7 bytes past the record's end, which
// the next record overwrites and which at a chunk's end fall in its 8 spare bytes.
void SuperMerBinner::Emit(int32_t firstMer, int32_t noMers, uint64_t minimizerHash) {
    const int32_t k = scheme.merSize;
    const int32_t bytes = SuperMerRecord::Bytes(noMers, k);
    uint8_t* out = bins.Reserve(scheme.BinOf(minimizerHash), static_cast<uint32_t>(bytes));
    out[0] = static_cast<uint8_t>(noMers);
    out[1] = SuperMerRecord::TagOf(minimizerHash);
    uint8_t* payload = out + SuperMerRecord::headerBytes;
    const uint64_t* from = packed.data() + firstMer / 32;
    const int32_t shift = 2 * (firstMer % 32);
    const int32_t noBases = noMers + k - 1;
    const int32_t words = (noBases + 31) / 32;
    for (int32_t w = 0; w < words; ++w) {
        // The word above shifted in two steps: a shift of 64 would be undefined.
        uint64_t word = (from[w] >> shift) | ((from[w + 1] << 1) << (63 - shift));
        if (w == words - 1) {
            const int32_t left = noBases - 32 * w;
            if (left < 32) word &= (uint64_t{1} << (2 * left)) - 1;
        }
        std::memcpy(payload + 8 * w, &word, sizeof word);
    }
}

void SuperMerBinner::Flush() {
    bins.Flush();
}

} // namespace MerCollections
