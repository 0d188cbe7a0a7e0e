#include "kmer/kMers.h"

#include <algorithm>

namespace CommonCode {

namespace {

// Left-aligning shift for k bases: the packed value's low 64-2k bits stay zero; k = 32 needs none.
constexpr int AlignShift(int32_t merSize) {
    return (64 - 2 * merSize) & 63;
}

constexpr int64_t CodeOf(char c) {
    return kMers::baseCodes[static_cast<uint8_t>(c)];
}

// Packs the merSize characters at p. On a non-base returns false with packedMer 0 and, through badOffset,
// the offset of the offending character (the tiler skips every k-mer that covers it).
inline bool PackAt(const char* p, int32_t merSize, uint64_t& packedMer, int32_t& badOffset) {
    uint64_t mer = 0;
    for (int32_t i = 0; i < merSize; ++i) {
        int64_t code = CodeOf(p[i]);
        if (code < 0) {
            packedMer = 0;
            badOffset = i;
            return false;
        }
        mer = (mer << 2) | static_cast<uint64_t>(code);
    }
    packedMer = mer << AlignShift(merSize);
    return true;
}

inline bool PackAt(const char* p, int32_t merSize, uint64_t& packedMer) {
    int32_t badOffset;
    return PackAt(p, merSize, packedMer, badOffset);
}

inline char ComplementLetter(char c) {
    static constexpr char complements[4] = {'T', 'G', 'C', 'A'};
    int64_t code = CodeOf(c);
    return code < 0 ? 'N' : complements[code];
}

// The tiler. While k-mers stay valid each position costs one lookup, two
// shifts and an OR. After a non-base every k-mer covering it is stored invalid at once and packing restarts
// just past it, which gives the same arrays as trying each covered position from scratch.
int32_t Tile(const char* read, int32_t readLength, int32_t merSize, std::vector<uint64_t>& merSet,
             std::vector<uint8_t>& merValid) {
    const int32_t count = readLength - merSize + 1;
    if (count < 1 || merSize < 1) return 0;
    if (merSet.size() < static_cast<size_t>(count) || merValid.size() < static_cast<size_t>(count)) {
        merSet.resize(static_cast<size_t>(count) + 100);
        merValid.resize(static_cast<size_t>(count) + 100);
    }
    uint64_t* set = merSet.data();
    uint8_t* valid = merValid.data();
    const int shift = AlignShift(merSize);
    const char* tail = read + merSize - 1; // tail[i]: last base of the k-mer at position i

    int32_t i = 0;
    while (i < count) {
        uint64_t mer;
        int32_t badOffset;
        if (!PackAt(read + i, merSize, mer, badOffset)) {
            int32_t end = std::min(count, i + badOffset + 1);
            std::fill(set + i, set + end, uint64_t{0});
            std::fill(valid + i, valid + end, uint8_t{0});
            i = end;
            continue;
        }
        set[i] = mer;
        valid[i] = 1;
        for (++i; i < count; ++i) {
            int64_t code = CodeOf(tail[i]);
            if (code < 0) {
                // The k-mers at i .. i+merSize-1 all cover tail[i].
                int32_t end = std::min(count, i + merSize);
                std::fill(set + i, set + end, uint64_t{0});
                std::fill(valid + i, valid + end, uint8_t{0});
                i = end;
                break;
            }
            mer = (mer << 2) | (static_cast<uint64_t>(code) << shift);
            set[i] = mer;
            valid[i] = 1;
        }
    }
    return count;
}

inline bool Incremental(int32_t merSize, uint64_t previousMer, char nextBase, uint64_t& nextMer) {
    int64_t code = CodeOf(nextBase);
    if (code < 0) {
        nextMer = 0;
        return false;
    }
    nextMer = (previousMer << 2) | (static_cast<uint64_t>(code) << AlignShift(merSize));
    return true;
}

} // namespace

uint64_t kMers::CondenseMer(std::string_view mer) {
    uint64_t packedMer;
    CondenseMer(mer, static_cast<int32_t>(mer.size()), packedMer);
    return packedMer;
}

uint64_t kMers::CondenseMer(std::string_view mer, int32_t merSize) {
    uint64_t packedMer;
    CondenseMer(mer, merSize, packedMer);
    return packedMer;
}

bool kMers::CondenseMer(std::string_view seq, int32_t merSize, uint64_t& packedMer) {
    if (seq.size() != static_cast<size_t>(merSize)) {
        packedMer = 0;
        return false;
    }
    return PackAt(seq.data(), merSize, packedMer);
}

bool kMers::CondenseMer(std::string_view seq, int32_t start, int32_t merSize, uint64_t& packedMer) {
    return PackAt(seq.data() + start, merSize, packedMer);
}

bool kMers::CondenseMerIncremental(int32_t merSize, uint64_t previousMer, std::string_view line, int32_t m,
                                   uint64_t& nextMer) {
    return Incremental(merSize, previousMer, line[m + merSize - 1], nextMer);
}

bool kMers::CondenseMerIncremental(int32_t merSize, uint64_t previousMer, char nextBase, uint64_t& nextMer) {
    return Incremental(merSize, previousMer, nextBase, nextMer);
}

std::string kMers::ExpandMer(uint64_t packedMer, int32_t merSize) {
    std::string s(static_cast<size_t>(std::max(merSize, 0)), 'A');
    ExpandMer(packedMer, merSize, s.data());
    return s;
}

void kMers::ExpandMer(uint64_t packedMer, int32_t merSize, char* out) {
    for (int32_t i = 0; i < merSize; ++i) {
        out[i] = baseLetters[packedMer >> 62];
        packedMer <<= 2;
    }
}

uint64_t kMers::ReverseComplement(uint64_t mer, int32_t merSize) {
    // Reverse the 32 two-bit groups, complement (NOT turns the zero tail into ones), then push the tail out.
    uint64_t x = mer;
    x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
    x = ((x >> 8) & 0x00FF00FF00FF00FFULL) | ((x & 0x00FF00FF00FF00FFULL) << 8);
    x = ((x >> 16) & 0x0000FFFF0000FFFFULL) | ((x & 0x0000FFFF0000FFFFULL) << 16);
    x = (x >> 32) | (x << 32);
    x = ~x;
    if (merSize < 32) x <<= (64 - 2 * merSize);
    return x;
}

std::string kMers::ReverseComplement(std::string_view s) {
    std::string rc(s.size(), 'N');
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i)
        rc[n - 1 - i] = ComplementLetter(s[i]);
    return rc;
}

int32_t kMers::GenerateMersFromRead(std::string_view read, int32_t merSize, std::vector<uint64_t>& merSet,
                                    std::vector<uint8_t>& merValid) {
    return Tile(read.data(), static_cast<int32_t>(read.size()), merSize, merSet, merValid);
}

} // namespace CommonCode
