#include "table/CompactTableFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <zlib.h>

namespace Varnok {

namespace {

using CommonCode::LongMer;

unsigned BitWidth(LongMer value) {
    const uint64_t high = static_cast<uint64_t>(value >> 64);
    return high != 0 ? 64 + std::bit_width(high) : std::bit_width(static_cast<uint64_t>(value));
}

LongMer LowBits(LongMer value, unsigned bits) {
    return bits >= 128 ? value : value & ((LongMer(1) << bits) - 1);
}

// The bits of a stream, least significant first, into out from its current end, 64 at a time; at most
// maxBits bits are put. Finish pads the last byte with zero bits.
class BitWriter {
public:
    BitWriter(std::vector<uint8_t>& out, size_t maxBits) : out(out), start(out.size()) {
        out.resize(start + (maxBits + 63) / 64 * 8 + 8);
        at = out.data() + start;
    }
    // value < 2^bits, bits <= 56.
    void Put(uint64_t value, unsigned bits) {
        held |= value << filled;
        filled += bits;
        if (filled >= 64) {
            std::memcpy(at, &held, sizeof held);
            at += sizeof held;
            filled -= 64;
            held = filled == 0 ? 0 : value >> (bits - filled);
        }
    }
    void PutLong(uint64_t value, unsigned bits) { // value < 2^bits, bits <= 64
        if (bits <= 56) {
            Put(value, bits);
        } else {
            Put(value & 0xFFFFFFFFu, 32);
            Put(value >> 32, bits - 32);
        }
    }
    // v in the Rice code of the parameter (<= 63), whole in wholeBits (<= 64) when escaped.
    void PutRice64(uint64_t value, unsigned parameter, unsigned wholeBits) {
        const uint64_t quotient = value >> parameter;
        if (quotient < riceEscape) {
            const unsigned q = static_cast<unsigned>(quotient);
            Put((uint64_t(1) << q) - 1, q + 1);
            PutLong(value & ((uint64_t(1) << parameter) - 1), parameter);
        } else {
            Put((uint64_t(1) << riceEscape) - 1, riceEscape);
            PutLong(value, wholeBits);
        }
    }
    void PutWide(LongMer value, unsigned bits) {
        for (unsigned done = 0; done < bits; done += 56) {
            const unsigned now = std::min(56u, bits - done);
            Put(static_cast<uint64_t>(LowBits(value >> done, now)), now);
        }
    }
    size_t BitsWritten() const { return static_cast<size_t>(at - (out.data() + start)) * 8 + filled; }
    void Finish() {
        std::memcpy(at, &held, sizeof held);
        at += (filled + 7) / 8;
        out.resize(static_cast<size_t>(at - out.data()));
    }

private:
    std::vector<uint8_t>& out;
    size_t start;
    uint8_t* at;
    uint64_t held = 0;
    unsigned filled = 0;
};

// Reads a bit stream BitWriter writes; the bytes may be read up to 8 beyond the stream's end.
class BitReader {
public:
    explicit BitReader(const uint8_t* data, size_t position = 0) : data(data), position(position) {}
    uint64_t Peek() const { // at least 56 bits of the stream from the position
        uint64_t word;
        std::memcpy(&word, data + (position >> 3), sizeof word);
        return word >> (position & 7);
    }
    uint64_t Get(unsigned bits) { // bits <= 64
        if (bits <= 56) {
            const uint64_t value = bits == 0 ? 0 : Peek() & ((uint64_t(1) << bits) - 1);
            position += bits;
            return value;
        }
        const uint64_t low = Get(32);
        return low | (Get(bits - 32) << 32);
    }
    // A Rice-coded value of at most 64 bits (wholeBits <= 64; limitBits <= 64 bounds the value); false when it
    // does not fit. The unary part and the low bits come from one load when they fit in it.
    bool GetRice(unsigned parameter, unsigned wholeBits, unsigned limitBits, uint64_t& value) {
        const uint64_t word = Peek();
        const unsigned ones = static_cast<unsigned>(std::countr_one(word));
        if (ones >= riceEscape) [[unlikely]] {
            position += riceEscape;
            value = Get(wholeBits);
            return true;
        }
        if (ones != 0 && parameter + std::bit_width(ones) > limitBits) [[unlikely]]
            return false;
        if (ones + 1 + parameter <= 56) [[likely]] {
            const uint64_t low = (word >> (ones + 1)) & ((uint64_t(1) << parameter) - 1);
            value = (uint64_t(ones) << parameter) | low;
            position += ones + 1 + parameter;
            return true;
        }
        position += ones + 1;
        value = (uint64_t(ones) << parameter) | Get(parameter);
        return true;
    }
    // The zero bits from the position, at most max and 56.
    unsigned Zeros(unsigned max) const {
        return std::min({static_cast<unsigned>(std::countr_zero(Peek())), 56u, max});
    }
    void Skip(unsigned bits) { position += bits; }
    size_t Position() const { return position; }

private:
    const uint8_t* data;
    size_t position;
};

// The Rice parameter near the best for values of the given mean.
unsigned ParameterForMean(LongMer mean) {
    const LongMer scaled = mean - (mean >> 2) - (mean >> 4); // about mean * ln 2
    return scaled == 0 ? 0 : BitWidth(scaled) - 1;
}

uint64_t RiceCost(uint64_t value, unsigned parameter) {
    const uint64_t q = value >> parameter;
    return q < riceEscape ? q + 1 + parameter : riceEscape + compactCountBits;
}

uint64_t ZigZag(int64_t d) {
    return d >= 0 ? uint64_t(d) << 1 : (uint64_t(-(d + 1)) << 1) | 1;
}
int64_t UnZigZag(uint64_t z) {
    return (z & 1) != 0 ? -int64_t(z >> 1) - 1 : int64_t(z >> 1);
}

} // namespace

uint32_t CompactChecksum(const void* data, size_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* bytes = static_cast<const Bytef*>(data);
    while (length > 0) {
        const uInt now = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
        crc = crc32(crc, bytes, now);
        bytes += now;
        length -= now;
    }
    return static_cast<uint32_t>(crc);
}

uint32_t CompactTrailerChecksum(const CompactTableHeader& header, const CompactTableTrailer& trailer) {
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(&header), sizeof header);
    return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(&trailer),
                                       offsetof(CompactTableTrailer, trailerChecksum)));
}

LongMer CompactMerOf(const CountTableEntry& entry, int32_t merSize) {
    return entry.mer >> (64 - 2 * merSize);
}
LongMer CompactMerOf(const LongCountTableEntry& entry, int32_t merSize) {
    return entry.Mer() >> (128 - 2 * merSize);
}

void PutCompactMer(LongMer mer, int32_t merSize, std::vector<uint8_t>& out) {
    uint64_t halves[2] = {static_cast<uint64_t>(mer), static_cast<uint64_t>(mer >> 64)};
    const auto* bytes = reinterpret_cast<const uint8_t*>(halves);
    out.insert(out.end(), bytes, bytes + CompactMerBytes(merSize));
}

LongMer CompactFirstMer(const uint8_t* stored, int32_t merSize) {
    uint64_t halves[2] = {0, 0};
    std::memcpy(halves, stored, CompactMerBytes(merSize));
    return CommonCode::LongMers::FromHalves(halves[1], halves[0]);
}


namespace {

// An entry's total, which fits 33 bits.
template <class Entry> uint64_t TotalOf(const Entry& e) {
    return uint64_t(e.forward) + e.reverse;
}

struct CountCode {
    uint8_t totalParameter = 0, splitParameter = 0, flags = 0;
    uint32_t least = 0;
};

// The lowest of the three Rice parameters tried for values of the given sum and number (> 0): the one of
// their mean and its two neighbours.
unsigned LowestTried(uint64_t sum, uint64_t n) {
    const unsigned guess = std::min(ParameterForMean(sum / n), compactMaxCountParameter);
    return guess == 0 ? 0 : std::min(guess - 1, compactMaxCountParameter - 2);
}

// The parameter of least cost of the three from low, the lowest on a tie; its cost into cost.
unsigned LeastOfThree(unsigned low, const uint64_t (&bits)[3], uint64_t& cost) {
    unsigned best = low;
    cost = bits[0];
    for (unsigned d = 1; d < 3; ++d)
        if (bits[d] < cost) cost = bits[d], best = low + d;
    return best;
}

// The totals' and splits' code of a block whose totals are totals[0..n): each part's parameter of least
// cost, and whether flagging the least total costs less than coding it as the others are. Two passes over
// the block, whatever the parts: the first finds the least total and the sums that fix the parameters
// tried (every value is below 2^34: no sum of a block's values overflows), the second prices all nine (three
// each for the unflagged totals, the flagged ones, the splits) at once. The choice of each part is the one
// of its values' own search: the least cost of the three, the lowest parameter on a tie.
template <class Entry> CountCode ChooseCountCode(const Entry* entries, const uint64_t* totals, size_t n) {
    CountCode code;
    uint64_t least = UINT32_MAX, sum = 0, splitSum = 0;
    size_t noLeast = 0, wide = 0;
    bool forwardOnly = true;
    for (size_t e = 0; e < n; ++e) {
        const uint64_t total = totals[e];
        sum += total;
        if (total < least) least = total, noLeast = 0;
        noLeast += total == least;
        forwardOnly &= entries[e].reverse == 0;
        if (total >= compactSplitDirect) {
            splitSum += ZigZag(int64_t(entries[e].forward) - int64_t(total >> 1));
            ++wide;
        }
    }
    code.least = static_cast<uint32_t>(least);
    // Unflagged: every total less the least. Flagged: a bit each, the others less the least and one.
    const size_t others = n - noLeast;
    const uint64_t plainSum = sum - uint64_t(n) * least;
    const unsigned plainLow = LowestTried(plainSum, n);
    const unsigned flaggedLow = others == 0 ? 0 : LowestTried(plainSum - others, others);
    const bool splits = !forwardOnly && wide > 0;
    const unsigned splitLow = splits ? LowestTried(splitSum, wide) : 0;
    uint64_t plainBits[3] = {0, 0, 0}, flaggedBits[3] = {0, 0, 0}, splitBits[3] = {0, 0, 0};
    for (size_t e = 0; e < n; ++e) {
        const uint64_t total = totals[e];
        const uint64_t above = total - least;
        for (unsigned d = 0; d < 3; ++d) plainBits[d] += RiceCost(above, plainLow + d);
        if (total != least)
            for (unsigned d = 0; d < 3; ++d) flaggedBits[d] += RiceCost(above - 1, flaggedLow + d);
        if (splits && total >= compactSplitDirect) {
            const uint64_t zigzag = ZigZag(int64_t(entries[e].forward) - int64_t(total >> 1));
            for (unsigned d = 0; d < 3; ++d) splitBits[d] += RiceCost(zigzag, splitLow + d);
        }
    }
    uint64_t plainCost, flaggedCost = 0, splitCost;
    code.totalParameter = static_cast<uint8_t>(LeastOfThree(plainLow, plainBits, plainCost));
    if (others < n) {
        const unsigned flagged = others == 0 ? 0 : LeastOfThree(flaggedLow, flaggedBits, flaggedCost);
        if (flaggedCost + n < plainCost) {
            code.totalParameter = static_cast<uint8_t>(flagged);
            code.flags |= compactLeastFlagged;
        }
    }
    if (forwardOnly) {
        code.flags |= compactForwardOnly;
        return code;
    }
    if (splits) code.splitParameter = static_cast<uint8_t>(LeastOfThree(splitLow, splitBits, splitCost));
    return code;
}

template <class Entry, class Word> Entry EntryOfWord(Word mer, int32_t merSize) {
    if constexpr (std::is_same_v<Entry, CountTableEntry>)
        return {static_cast<uint64_t>(mer) << (64 - 2 * merSize), 0, 0};
    else
        return LongCountTableEntry::Of(LongMer(mer) << (128 - 2 * merSize), 0, 0);
}

// The parts of a payload, checked: its parameters and the bounds of its three streams.
struct PayloadParts {
    unsigned gapParameter, totalParameter, splitParameter, flags;
    uint64_t least;
    LongMer first;
    const uint8_t* gaps;
    const uint8_t* totals;
    const uint8_t* splits;
    size_t gapBytes, totalBytes, splitBytes;
    const uint8_t* checkpoints; // (n - 1) / 64 pairs of uint16: the totals' and the splits' bit offsets
};

// The bit offsets in the totals' and the splits' streams where entry 64j's values begin (0 for j = 0).
void CheckpointOf(const PayloadParts& parts, size_t j, size_t& totalsAt, size_t& splitsAt) {
    if (j == 0) {
        totalsAt = splitsAt = 0;
        return;
    }
    uint16_t pair[2];
    std::memcpy(pair, parts.checkpoints + (j - 1) * 4, sizeof pair);
    totalsAt = pair[0], splitsAt = pair[1];
}

size_t NoCheckpoints(size_t noEntries) {
    return (noEntries - 1) / compactCheckpointEntries;
}

const char* ParsePayload(const uint8_t* payload, size_t payloadBytes, size_t noEntries, int32_t merSize,
                         PayloadParts& parts) {
    const size_t noCheckpoints = NoCheckpoints(noEntries);
    const size_t fixed = compactPayloadHeaderSize + CompactMerBytes(merSize) + 4 * noCheckpoints;
    if (payloadBytes < fixed) return "payload shorter than its fixed part";
    const unsigned merBits = static_cast<unsigned>(2 * merSize);
    parts.gapParameter = payload[0];
    parts.totalParameter = payload[1];
    parts.splitParameter = payload[2];
    parts.flags = payload[3];
    if (parts.gapParameter > merBits || parts.totalParameter > compactMaxCountParameter ||
        parts.splitParameter > compactMaxCountParameter ||
        (parts.flags & ~unsigned(compactLeastFlagged | compactForwardOnly)) != 0)
        return "code parameters out of range";
    uint32_t words[3];
    std::memcpy(words, payload + 4, sizeof words);
    parts.least = words[0];
    if (words[1] < fixed || words[1] > words[2] || words[2] > payloadBytes) return "streams outside the payload";
    parts.first = CompactFirstMer(payload + compactPayloadHeaderSize, merSize);
    if (parts.first > LowBits(~LongMer(0), merBits)) return "first k-mer beyond 2k bits";
    parts.gaps = payload + fixed;
    parts.gapBytes = words[1] - fixed;
    parts.totals = payload + words[1];
    parts.totalBytes = words[2] - words[1];
    parts.splits = payload + words[2];
    parts.splitBytes = payloadBytes - words[2];
    if ((parts.flags & compactForwardOnly) != 0 && parts.splitBytes != 0) return "splits where none are stored";
    parts.checkpoints = payload + compactPayloadHeaderSize + CompactMerBytes(merSize);
    for (size_t j = 1; j <= noCheckpoints; ++j) {
        size_t totalsAt, splitsAt;
        CheckpointOf(parts, j, totalsAt, splitsAt);
        if (totalsAt > parts.totalBytes * 8 || splitsAt > parts.splitBytes * 8) return "checkpoints outside their streams";
    }
    return nullptr;
}

bool StreamEnds(const BitReader& bits, size_t bytes) {
    return (bits.Position() + 7) / 8 == bytes;
}

// The low bits of entry e's offset in a block: `bits` bits from bit `at` of the array (LSB first).
template <class Word> Word LowAt(const uint8_t* data, size_t at, unsigned bits) {
    if (bits <= 56) {
        if (bits == 0) return 0;
        uint64_t word;
        std::memcpy(&word, data + (at >> 3), sizeof word);
        return Word((word >> (at & 7)) & ((uint64_t(1) << bits) - 1));
    }
    if (bits <= 64) {
        const uint64_t low = LowAt<uint64_t>(data, at, 32);
        return Word(low | (LowAt<uint64_t>(data, at + 32, bits - 32) << 32));
    }
    if constexpr (std::is_same_v<Word, uint64_t>) {
        return 0; // not reached: a k-mer of a word has at most 62 bits
    } else {
        const uint64_t low = LowAt<uint64_t>(data, at, 64);
        return LongMer(low) | (LongMer(LowAt<uint64_t>(data, at + 64, bits - 64)) << 64);
    }
}

// The k-mers of a block from its first one and the gaps' stream, an Elias-Fano code of the offsets
// v(e) = mer(e) - first - 1 of entries e = 1..n-1: their low g bits in an array of (n - 1) g bits, padded to
// a byte; then a bitmap holding, for each of them in order, a one at bit (v(e) >> g) + e - 1, its last byte
// holding the last one. The k-mers are walked from word `fromWord` of the bitmap on (with `onesBefore` ones in
// the words before it): take(e, mer) for each, until it returns false. Word: uint64_t for k <= 31, else
// LongMer. Returns nullptr or the fault; the bitmap's end is checked when the walk reaches it.
template <class Word, class Take>
const char* WalkGaps(const PayloadParts& parts, size_t noEntries, int32_t merSize, size_t fromWord,
                     size_t onesBefore, Take take) {
    const unsigned merBits = static_cast<unsigned>(2 * merSize);
    const unsigned lowBits = parts.gapParameter;
    const Word largest = static_cast<Word>(LowBits(~LongMer(0), merBits));
    const Word first = static_cast<Word>(parts.first);
    const Word largestHigh = static_cast<Word>((largest - first) >> lowBits);
    const size_t lowBytes = ((noEntries - 1) * lowBits + 7) / 8;
    const uint8_t* bitmap = parts.gaps + lowBytes;
    const size_t bitmapBytes = parts.gapBytes - lowBytes;
    size_t e = onesBefore + 1;
    Word mer = first;
    bool started = e == 1;
    for (size_t w = fromWord; w * 8 < bitmapBytes; ++w) {
        uint64_t bits;
        const size_t left = bitmapBytes - w * 8;
        std::memcpy(&bits, bitmap + w * 8, sizeof bits);
        if (left < 8) bits &= (uint64_t(1) << (8 * left)) - 1;
        while (bits != 0) {
            const size_t position = w * 64 + static_cast<size_t>(std::countr_zero(bits));
            bits &= bits - 1;
            if (e >= noEntries) [[unlikely]]
                return "more gaps than entries";
            const Word high = Word(position - (e - 1));
            if (high > largestHigh) [[unlikely]]
                return "k-mer beyond 2k bits";
            const Word offset = (high << lowBits) | LowAt<Word>(parts.gaps, (e - 1) * lowBits, lowBits);
            if (offset >= largest - first) [[unlikely]]
                return "k-mer beyond 2k bits";
            const Word next = first + 1 + offset;
            if (started && next <= mer) [[unlikely]]
                return "k-mers out of order";
            started = true;
            mer = next;
            if (!take(e, mer)) return nullptr;
            ++e;
        }
    }
    if (e != noEntries) return "fewer gaps than entries";
    if (bitmap[bitmapBytes - 1] == 0) return "gaps shorter than their stream";
    return nullptr;
}

// Every k-mer of the block from the first, as WalkGaps gives them.
template <class Word, class Take>
const char* WalkAllGaps(const PayloadParts& parts, size_t noEntries, int32_t merSize, Take take) {
    if (!take(size_t(0), static_cast<Word>(parts.first))) return nullptr;
    if (noEntries == 1) return parts.gapBytes == 0 && parts.gapParameter == 0 ? nullptr : "gaps in a block of one entry";
    const size_t lowBytes = ((noEntries - 1) * parts.gapParameter + 7) / 8;
    if (lowBytes >= parts.gapBytes) return "gaps shorter than their stream";
    return WalkGaps<Word>(parts, noEntries, merSize, 0, 0, take);
}

// The index of the entry whose k-mer is wanted into at, noEntries when it is absent: the bitmap's words
// whose ones all lie below wanted's high part are skipped by their count of zeros.
template <class Word>
const char* SeekGap(const PayloadParts& parts, size_t noEntries, int32_t merSize, Word wanted, size_t& at) {
    at = noEntries;
    const Word first = static_cast<Word>(parts.first);
    if (wanted <= first) {
        if (wanted == first) at = 0;
        return nullptr;
    }
    if (noEntries == 1) return nullptr;
    const unsigned lowBits = parts.gapParameter;
    const size_t lowBytes = ((noEntries - 1) * lowBits + 7) / 8;
    if (lowBytes >= parts.gapBytes) return "gaps shorter than their stream";
    const Word wantedHigh = (wanted - first - 1) >> lowBits;
    const uint8_t* bitmap = parts.gaps + lowBytes;
    const size_t bitmapBytes = parts.gapBytes - lowBytes;
    size_t word = 0, ones = 0;
    for (; (word + 1) * 8 < bitmapBytes; ++word) {
        uint64_t bits;
        std::memcpy(&bits, bitmap + word * 8, sizeof bits);
        const size_t onesNow = static_cast<size_t>(std::popcount(bits));
        // The zeros up to this word's end bound the high parts of its ones.
        if (Word((word + 1) * 64 - ones - onesNow) >= wantedHigh) break;
        ones += onesNow;
    }
    if (ones >= noEntries - 1) return nullptr;
    return WalkGaps<Word>(parts, noEntries, merSize, word, ones, [&](size_t e, Word mer) {
        if (mer < wanted) return true;
        if (mer == wanted) at = e;
        return false;
    });
}

// The totals of entries [64j, 64j + noEntries) into totals; the stream's end is checked when all is true.
const char* ReadTotals(const PayloadParts& parts, size_t j, size_t noEntries, bool all, uint64_t* totals) {
    const size_t streamBits = parts.totalBytes * 8;
    size_t totalsAt, splitsAt;
    CheckpointOf(parts, j, totalsAt, splitsAt);
    BitReader bits(parts.totals, totalsAt);
    const unsigned parameter = parts.totalParameter;
    // A whole block's walk (j = 0, all) also checks that each checkpoint is where its entry's values begin.
    auto checkpointRight = [&](size_t e) {
        if (!all || e == 0 || e % compactCheckpointEntries != 0 || e >= noEntries) return true;
        size_t expected, unused;
        CheckpointOf(parts, e / compactCheckpointEntries, expected, unused);
        return bits.Position() == expected;
    };
    if ((parts.flags & compactLeastFlagged) != 0) {
        for (size_t e = 0; e < noEntries;) {
            // A run of zeros (of totals at the least) stops at the next checkpoint.
            const size_t toCheckpoint = compactCheckpointEntries - e % compactCheckpointEntries;
            const unsigned zeros = bits.Zeros(static_cast<unsigned>(std::min<size_t>(noEntries - e, toCheckpoint)));
            if (zeros > 0) {
                std::fill(totals + e, totals + e + zeros, parts.least);
                e += zeros;
                bits.Skip(zeros);
            } else {
                bits.Skip(1);
                uint64_t value;
                if (!bits.GetRice(parameter, compactCountBits, compactCountBits, value)) [[unlikely]]
                    return "count beyond 32 bits";
                totals[e++] = parts.least + 1 + value;
            }
            if (bits.Position() > streamBits) [[unlikely]]
                return "bit stream runs past its end";
            if (!checkpointRight(e)) [[unlikely]]
                return "a checkpoint differs from its entry's place";
        }
    } else {
        for (size_t e = 0; e < noEntries;) {
            uint64_t value;
            if (!bits.GetRice(parameter, compactCountBits, compactCountBits, value)) [[unlikely]]
                return "count beyond 32 bits";
            totals[e++] = parts.least + value;
            if (bits.Position() > streamBits) [[unlikely]]
                return "bit stream runs past its end";
            if (!checkpointRight(e)) [[unlikely]]
                return "a checkpoint differs from its entry's place";
        }
    }
    if (all && !StreamEnds(bits, parts.totalBytes)) return "totals shorter than their stream";
    return nullptr;
}

// The counts of entries [64j, 64j + noEntries) from their totals into put(e, forward, reverse), e counted
// from 64j; the stream's end is checked when all is true.
template <class Put>
const char* ReadSplits(const PayloadParts& parts, size_t j, size_t noEntries, bool all, const uint64_t* totals,
                       Put put) {
    if ((parts.flags & compactForwardOnly) != 0) {
        for (size_t e = 0; e < noEntries; ++e) {
            if (totals[e] > UINT32_MAX) [[unlikely]]
                return "count beyond 32 bits";
            put(e, static_cast<uint32_t>(totals[e]), 0u);
        }
        return nullptr;
    }
    const size_t streamBits = parts.splitBytes * 8;
    size_t totalsAt, splitsAt;
    CheckpointOf(parts, j, totalsAt, splitsAt);
    BitReader bits(parts.splits, splitsAt);
    for (size_t e = 0; e < noEntries; ++e) {
        if (all && e > 0 && e % compactCheckpointEntries == 0) {
            size_t unused, expected;
            CheckpointOf(parts, e / compactCheckpointEntries, unused, expected);
            if (bits.Position() != expected) [[unlikely]]
                return "a checkpoint differs from its entry's place";
        }
        const uint64_t total = totals[e];
        uint64_t forward;
        if (total < compactSplitDirect) {
            forward = bits.Get(static_cast<unsigned>(std::bit_width(total)));
        } else {
            uint64_t zigzag;
            if (!bits.GetRice(parts.splitParameter, compactCountBits, compactCountBits, zigzag)) [[unlikely]]
                return "count beyond 32 bits";
            forward = uint64_t(int64_t(total >> 1) + UnZigZag(zigzag));
        }
        if (forward > total || forward > UINT32_MAX || total - forward > UINT32_MAX) [[unlikely]]
            return "counts beyond their total or 32 bits";
        if (bits.Position() > streamBits) [[unlikely]]
            return "bit stream runs past its end";
        put(e, static_cast<uint32_t>(forward), static_cast<uint32_t>(total - forward));
    }
    if (all && !StreamEnds(bits, parts.splitBytes)) return "splits shorter than their stream";
    return nullptr;
}

// Scratch of a block's totals: on the stack for the writer's blocks, on the heap for larger ones.
class TotalsScratch {
public:
    explicit TotalsScratch(size_t n) : at(n <= onStack ? local : (heap.resize(n), heap.data())) {}
    uint64_t* Data() { return at; }

private:
    static constexpr size_t onStack = compactBlockEntries;
    uint64_t local[onStack];
    std::vector<uint64_t> heap;
    uint64_t* at;
};

} // namespace

namespace {

// The gaps' stream of a block of noEntries > 1 entries (CompactTableFile.h), its offsets as Word.
template <class Word, class Entry>
void PutEliasFano(const Entry* entries, size_t noEntries, int32_t merSize, unsigned lowBits, std::vector<uint8_t>& out) {
    const size_t noOffsets = noEntries - 1;
    const Word first = static_cast<Word>(CompactMerOf(entries[0], merSize));
    std::vector<Word> heap;
    Word local[compactBlockEntries];
    Word* offsets = noOffsets <= compactBlockEntries ? local : (heap.resize(noOffsets), heap.data());
    for (size_t e = 1; e < noEntries; ++e) offsets[e - 1] = static_cast<Word>(CompactMerOf(entries[e], merSize)) - first - 1;
    {
        BitWriter lows(out, noOffsets * lowBits);
        if (lowBits <= 64) {
            const uint64_t mask = lowBits == 64 ? ~uint64_t(0) : (uint64_t(1) << lowBits) - 1;
            for (size_t i = 0; i < noOffsets; ++i) lows.PutLong(static_cast<uint64_t>(offsets[i]) & mask, lowBits);
        } else {
            for (size_t i = 0; i < noOffsets; ++i) lows.PutWide(LowBits(LongMer(offsets[i]), lowBits), lowBits);
        }
        lows.Finish();
    }
    const uint64_t lastHigh = static_cast<uint64_t>(offsets[noOffsets - 1] >> lowBits);
    BitWriter bitmap(out, lastHigh + noOffsets);
    uint64_t previousHigh = 0;
    for (size_t i = 0; i < noOffsets; ++i) {
        const uint64_t high = static_cast<uint64_t>(offsets[i] >> lowBits);
        for (uint64_t zeros = high - previousHigh; zeros > 0;) {
            const unsigned now = static_cast<unsigned>(std::min<uint64_t>(zeros, 56));
            bitmap.Put(0, now);
            zeros -= now;
        }
        bitmap.Put(1, 1);
        previousHigh = high;
    }
    bitmap.Finish();
}

} // namespace

template <class Entry>
void EncodeCompactBlock(const Entry* entries, size_t noEntries, int32_t merSize, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    const unsigned merBits = static_cast<unsigned>(2 * merSize);
    const LongMer first = CompactMerOf(entries[0], merSize);
    const LongMer last = CompactMerOf(entries[noEntries - 1], merSize);
    // The low bits of the offsets whose Elias-Fano code is the shortest: (n - 1) g bits and the bitmap's
    // (last offset >> g) + n - 1.
    const size_t noOffsets = noEntries - 1;
    const LongMer lastOffset = noOffsets > 0 ? last - first - 1 : 0;
    uint8_t gapBits = 0;
    if (noOffsets > 0) {
        LongMer bestCost = ~LongMer(0);
        for (unsigned l = 0; l <= merBits; ++l) {
            const LongMer cost = LongMer(noOffsets) * l + (lastOffset >> l);
            if (cost < bestCost) bestCost = cost, gapBits = static_cast<uint8_t>(l);
        }
    }
    TotalsScratch totals(noEntries);
    for (size_t e = 0; e < noEntries; ++e) totals.Data()[e] = TotalOf(entries[e]);
    const CountCode code = ChooseCountCode(entries, totals.Data(), noEntries);
    out.resize(start + compactBlockHeaderSize + compactPayloadHeaderSize);
    uint8_t* header = out.data() + start + compactBlockHeaderSize;
    header[0] = gapBits, header[1] = code.totalParameter, header[2] = code.splitParameter, header[3] = code.flags;
    std::memcpy(header + 4, &code.least, 4);
    PutCompactMer(first, merSize, out);
    const size_t checkpointsAt = out.size();
    out.resize(checkpointsAt + 4 * NoCheckpoints(noEntries));
    const size_t payload = start + compactBlockHeaderSize;
    if (noOffsets > 0) {
        if (merBits < 64)
            PutEliasFano<uint64_t>(entries, noEntries, merSize, gapBits, out);
        else
            PutEliasFano<LongMer>(entries, noEntries, merSize, gapBits, out);
    }
    const uint32_t totalsAt = static_cast<uint32_t>(out.size() - payload);
    {
        BitWriter bits(out, noEntries * (1 + riceEscape + compactCountBits));
        const bool flagged = (code.flags & compactLeastFlagged) != 0;
        for (size_t e = 0; e < noEntries; ++e) {
            if (e > 0 && e % compactCheckpointEntries == 0) {
                const uint16_t place = static_cast<uint16_t>(bits.BitsWritten());
                std::memcpy(out.data() + checkpointsAt + (e / compactCheckpointEntries - 1) * 4, &place, 2);
            }
            const uint64_t total = totals.Data()[e];
            if (!flagged) {
                bits.PutRice64(total - code.least, code.totalParameter, compactCountBits);
            } else if (total == code.least) {
                bits.Put(0, 1);
            } else {
                bits.Put(1, 1);
                bits.PutRice64(total - code.least - 1, code.totalParameter, compactCountBits);
            }
        }
        bits.Finish();
    }
    const uint32_t splitsAt = static_cast<uint32_t>(out.size() - payload);
    if ((code.flags & compactForwardOnly) == 0) {
        BitWriter bits(out, noEntries * (riceEscape + compactCountBits));
        for (size_t e = 0; e < noEntries; ++e) {
            if (e > 0 && e % compactCheckpointEntries == 0) {
                const uint16_t place = static_cast<uint16_t>(bits.BitsWritten());
                std::memcpy(out.data() + checkpointsAt + (e / compactCheckpointEntries - 1) * 4 + 2, &place, 2);
            }
            const uint64_t total = totals.Data()[e];
            if (total < compactSplitDirect)
                bits.Put(entries[e].forward, static_cast<unsigned>(std::bit_width(total)));
            else
                bits.PutRice64(ZigZag(int64_t(entries[e].forward) - int64_t(total >> 1)), code.splitParameter,
                               compactCountBits);
        }
        bits.Finish();
    }
    std::memcpy(out.data() + payload + 8, &totalsAt, 4);
    std::memcpy(out.data() + payload + 12, &splitsAt, 4);
    const uint32_t blockHeader[2] = {static_cast<uint32_t>(out.size() - payload),
                                     CompactChecksum(out.data() + payload, out.size() - payload)};
    std::memcpy(out.data() + start, blockHeader, sizeof blockHeader);
}

template <class Entry>
const char* DecodeCompactBlock(const uint8_t* payload, size_t payloadBytes, size_t noEntries, int32_t merSize,
                               Entry* out) {
    PayloadParts parts;
    if (const char* fault = ParsePayload(payload, payloadBytes, noEntries, merSize, parts)) return fault;
    auto store = [&](size_t e, auto mer) {
        out[e] = EntryOfWord<Entry>(mer, merSize);
        return true;
    };
    const char* fault = merSize <= 31 ? WalkAllGaps<uint64_t>(parts, noEntries, merSize, store)
                                      : WalkAllGaps<LongMer>(parts, noEntries, merSize, store);
    if (fault != nullptr) return fault;
    TotalsScratch totals(noEntries);
    if ((fault = ReadTotals(parts, 0, noEntries, true, totals.Data()))) return fault;
    return ReadSplits(parts, 0, noEntries, true, totals.Data(), [&](size_t e, uint32_t forward, uint32_t reverse) {
        out[e].forward = forward;
        out[e].reverse = reverse;
    });
}

const char* DecodeCompactTotals(const uint8_t* payload, size_t payloadBytes, size_t noEntries, int32_t merSize,
                                uint64_t* totals) {
    PayloadParts parts;
    if (const char* fault = ParsePayload(payload, payloadBytes, noEntries, merSize, parts)) return fault;
    return ReadTotals(parts, 0, noEntries, true, totals);
}

template <class Entry>
const char* FindInCompactBlock(const uint8_t* payload, size_t payloadBytes, size_t noEntries, int32_t merSize,
                               LongMer wanted, bool& found, Entry& entry) {
    found = false;
    PayloadParts parts;
    if (const char* fault = ParsePayload(payload, payloadBytes, noEntries, merSize, parts)) return fault;
    // The counts' streams are read once the gaps tell the entry: their lines are asked for now, so that
    // their misses overlap the gaps'.
    for (size_t line = 0; line < parts.totalBytes + parts.splitBytes && line < 512; line += 64) {
        __builtin_prefetch(parts.totals + line);
    }
    size_t at = noEntries;
    const char* fault =
        merSize <= 31 ? SeekGap<uint64_t>(parts, noEntries, merSize, static_cast<uint64_t>(wanted), at)
                      : SeekGap<LongMer>(parts, noEntries, merSize, wanted, at);
    if (fault != nullptr || at == noEntries) return fault;
    // The counts from the checkpoint at or before the entry.
    const size_t j = at / compactCheckpointEntries, from = j * compactCheckpointEntries;
    uint64_t totals[compactCheckpointEntries];
    if ((fault = ReadTotals(parts, j, at - from + 1, false, totals))) return fault;
    entry = EntryOfWord<Entry>(wanted, merSize);
    fault = ReadSplits(parts, j, at - from + 1, false, totals, [&](size_t e, uint32_t forward, uint32_t reverse) {
        if (from + e == at) entry.forward = forward, entry.reverse = reverse;
    });
    found = fault == nullptr;
    return fault;
}

template void EncodeCompactBlock(const CountTableEntry*, size_t, int32_t, std::vector<uint8_t>&);
template void EncodeCompactBlock(const LongCountTableEntry*, size_t, int32_t, std::vector<uint8_t>&);
template const char* DecodeCompactBlock(const uint8_t*, size_t, size_t, int32_t, CountTableEntry*);
template const char* DecodeCompactBlock(const uint8_t*, size_t, size_t, int32_t, LongCountTableEntry*);
template const char* FindInCompactBlock(const uint8_t*, size_t, size_t, int32_t, LongMer, bool&, CountTableEntry&);
template const char* FindInCompactBlock(const uint8_t*, size_t, size_t, int32_t, LongMer, bool&,
                                        LongCountTableEntry&);

} // namespace Varnok
