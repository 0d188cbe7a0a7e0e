#include "table/CompactTableFile.h"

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

// The bits of a block, least significant first, into out from its current end, 64 at a time; at most
// maxBits bits are put.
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
    void PutWide(LongMer value, unsigned bits) {
        for (unsigned done = 0; done < bits; done += 56) {
            const unsigned now = std::min(56u, bits - done);
            Put(static_cast<uint64_t>(LowBits(value >> done, now)), now);
        }
    }
    void PutRice(LongMer value, unsigned parameter, unsigned wholeBits) {
        const LongMer quotient = value >> parameter;
        if (quotient < riceEscape) {
            const unsigned q = static_cast<unsigned>(quotient);
            Put((uint64_t(1) << q) - 1, q + 1);
            PutWide(LowBits(value, parameter), parameter);
        } else {
            Put((uint64_t(1) << riceEscape) - 1, riceEscape);
            PutWide(value, wholeBits);
        }
    }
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

// Reads the bit stream BitWriter writes; the bytes may be read up to 8 beyond the stream's end.
class BitReader {
public:
    explicit BitReader(const uint8_t* data) : data(data) {}
    uint64_t Peek() const {
        uint64_t word;
        std::memcpy(&word, data + (position >> 3), sizeof word);
        return word >> (position & 7);
    }
    uint64_t Get(unsigned bits) { // bits <= 56
        const uint64_t value = bits == 0 ? 0 : Peek() & ((uint64_t(1) << bits) - 1);
        position += bits;
        return value;
    }
    LongMer GetWide(unsigned bits) {
        LongMer value = 0;
        for (unsigned done = 0; done < bits; done += 56) {
            const unsigned now = std::min(56u, bits - done);
            value |= LongMer(Get(now)) << done;
        }
        return value;
    }
    // A Rice-coded value; false when it does not fit in limitBits bits.
    bool GetRice(unsigned parameter, unsigned wholeBits, unsigned limitBits, LongMer& value) {
        const unsigned ones = static_cast<unsigned>(std::countr_one(Peek()));
        if (ones >= riceEscape) {
            position += riceEscape;
            value = GetWide(wholeBits);
            return true;
        }
        position += ones + 1;
        if (ones != 0 && parameter + std::bit_width(ones) > limitBits) return false;
        value = (LongMer(ones) << parameter) | GetWide(parameter);
        return true;
    }
    // The same for values of at most 56 bits (wholeBits, limitBits and parameter <= 56), in one 64-bit word:
    // the unary part and the low bits come from one load when they fit in it.
    bool GetRiceShort(unsigned parameter, unsigned wholeBits, unsigned limitBits, uint64_t& value) {
        const uint64_t word = Peek();
        const unsigned ones = static_cast<unsigned>(std::countr_one(word));
        if (ones >= riceEscape) [[unlikely]] {
            position += riceEscape;
            value = Get(wholeBits);
            return true;
        }
        if (ones != 0 && parameter + std::bit_width(ones) > limitBits) [[unlikely]]
            return false;
        const uint64_t low = parameter == 0 ? 0 : (uint64_t(1) << parameter) - 1;
        if (ones + 1 + parameter <= 56) [[likely]] {
            value = (uint64_t(ones) << parameter) | ((word >> (ones + 1)) & low);
            position += ones + 1 + parameter;
            return true;
        }
        position += ones + 1;
        value = (uint64_t(ones) << parameter) | Get(parameter);
        return true;
    }
    size_t Position() const { return position; }

private:
    const uint8_t* data;
    size_t position = 0;
};

// The Rice parameter near the best for values of the given mean.
unsigned ParameterForMean(LongMer mean) {
    const LongMer scaled = mean - (mean >> 2) - (mean >> 4); // about mean * ln 2
    return scaled == 0 ? 0 : BitWidth(scaled) - 1;
}

template <class Entry, class Field> uint8_t CountParameter(const Entry* entries, size_t noEntries, Field field) {
    uint64_t sum = 0, largest = 0;
    for (size_t e = 0; e < noEntries; ++e) {
        sum += field(entries[e]);
        largest = std::max<uint64_t>(largest, field(entries[e]));
    }
    if (largest == 0) return allZeroCounts;
    const unsigned guess = ParameterForMean(sum / noEntries);
    unsigned best = guess;
    uint64_t bestCost = UINT64_MAX;
    for (unsigned p = guess == 0 ? 0 : guess - 1; p <= std::min(32u, guess + 1); ++p) {
        uint64_t cost = 0;
        for (size_t e = 0; e < noEntries; ++e) {
            const uint64_t q = uint64_t(field(entries[e])) >> p;
            cost += q < riceEscape ? q + 1 + p : riceEscape + 32;
        }
        if (cost < bestCost) bestCost = cost, best = p;
    }
    return static_cast<uint8_t>(best);
}

uint32_t Forward(const CountTableEntry& e) { return e.forward; }
uint32_t Reverse(const CountTableEntry& e) { return e.reverse; }
uint32_t Forward(const LongCountTableEntry& e) { return e.forward; }
uint32_t Reverse(const LongCountTableEntry& e) { return e.reverse; }

template <class Entry> Entry EntryOfCompactMer(LongMer mer, int32_t merSize, uint32_t forward, uint32_t reverse) {
    if constexpr (std::is_same_v<Entry, CountTableEntry>)
        return {static_cast<uint64_t>(mer) << (64 - 2 * merSize), forward, reverse};
    else
        return LongCountTableEntry::Of(mer << (128 - 2 * merSize), forward, reverse);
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

template <class Entry>
void EncodeCompactBlock(const Entry* entries, size_t noEntries, int32_t merSize, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.resize(start + compactBlockHeaderSize);
    const unsigned merBits = static_cast<unsigned>(2 * merSize);
    const LongMer first = CompactMerOf(entries[0], merSize);
    const LongMer last = CompactMerOf(entries[noEntries - 1], merSize);
    const uint8_t gapBits =
        noEntries > 1 ? static_cast<uint8_t>(ParameterForMean((last - first - (noEntries - 1)) / (noEntries - 1))) : 0;
    const uint8_t forwardBits = CountParameter(entries, noEntries, [](const Entry& e) { return Forward(e); });
    const uint8_t reverseBits = CountParameter(entries, noEntries, [](const Entry& e) { return Reverse(e); });
    out.insert(out.end(), {gapBits, forwardBits, reverseBits, 0});
    PutCompactMer(first, merSize, out);
    // Each value at most its escape and its whole width.
    BitWriter bits(out, noEntries * (3 * riceEscape + merBits + 64));
    LongMer previous = first;
    for (size_t e = 1; e < noEntries; ++e) {
        const LongMer mer = CompactMerOf(entries[e], merSize);
        bits.PutRice(mer - previous - 1, gapBits, merBits);
        previous = mer;
    }
    if (forwardBits != allZeroCounts)
        for (size_t e = 0; e < noEntries; ++e) bits.PutRice(Forward(entries[e]), forwardBits, 32);
    if (reverseBits != allZeroCounts)
        for (size_t e = 0; e < noEntries; ++e) bits.PutRice(Reverse(entries[e]), reverseBits, 32);
    bits.Finish();
    const uint32_t header[2] = {static_cast<uint32_t>(out.size() - start - compactBlockHeaderSize),
                                CompactChecksum(out.data() + start + compactBlockHeaderSize,
                                                out.size() - start - compactBlockHeaderSize)};
    std::memcpy(out.data() + start, header, sizeof header);
}

template <class Entry>
const char* DecodeCompactBlock(const uint8_t* payload, size_t payloadBytes, size_t noEntries, int32_t merSize,
                               Entry* out) {
    const size_t fixed = compactPayloadHeaderSize + CompactMerBytes(merSize);
    if (payloadBytes < fixed) return "payload shorter than its fixed part";
    const unsigned merBits = static_cast<unsigned>(2 * merSize);
    const unsigned gapBits = payload[0], forwardBits = payload[1], reverseBits = payload[2];
    if (gapBits > merBits || (forwardBits > 32 && forwardBits != allZeroCounts) ||
        (reverseBits > 32 && reverseBits != allZeroCounts) || payload[3] != 0)
        return "code parameters out of range";
    const LongMer largest = LowBits(~LongMer(0), merBits);
    LongMer mer = CompactFirstMer(payload + compactPayloadHeaderSize, merSize);
    if (mer > largest) return "first k-mer beyond 2k bits";
    BitReader bits(payload + fixed);
    const size_t streamBits = (payloadBytes - fixed) * 8;
    // The k-mers first, into the entries with zero counts, then the counts over them.
    out[0] = EntryOfCompactMer<Entry>(mer, merSize, 0, 0);
    if (merBits <= 56) {
        // Short k-mers in one word: the common case, decoded without 128-bit arithmetic.
        uint64_t shortMer = static_cast<uint64_t>(mer);
        const uint64_t shortLargest = static_cast<uint64_t>(largest);
        for (size_t e = 1; e < noEntries; ++e) {
            uint64_t gap;
            if (!bits.GetRiceShort(gapBits, merBits, merBits, gap) || gap >= shortLargest - shortMer)
                return "k-mer beyond 2k bits";
            shortMer += gap + 1;
            out[e] = EntryOfCompactMer<Entry>(shortMer, merSize, 0, 0);
            if (bits.Position() > streamBits) [[unlikely]]
                return "bit stream runs past the payload";
        }
        mer = shortMer;
    }
    for (size_t e = merBits <= 56 ? noEntries : 1; e < noEntries; ++e) {
        LongMer gap;
        if (!bits.GetRice(gapBits, merBits, merBits, gap) || gap >= largest - mer) return "k-mer beyond 2k bits";
        mer += gap + 1;
        out[e] = EntryOfCompactMer<Entry>(mer, merSize, 0, 0);
        if (bits.Position() > streamBits) return "bit stream runs past the payload";
    }
    for (int stream = 0; stream < 2; ++stream) {
        const unsigned parameter = stream == 0 ? forwardBits : reverseBits;
        if (parameter == allZeroCounts) continue;
        for (size_t e = 0; e < noEntries; ++e) {
            uint64_t count;
            if (!bits.GetRiceShort(parameter, 32, 32, count) || count > UINT32_MAX) [[unlikely]]
                return "count beyond 32 bits";
            (stream == 0 ? out[e].forward : out[e].reverse) = static_cast<uint32_t>(count);
            if (bits.Position() > streamBits) [[unlikely]]
                return "bit stream runs past the payload";
        }
    }
    if ((bits.Position() + 7) / 8 != payloadBytes - fixed) return "bit stream shorter than the payload";
    return nullptr;
}

template void EncodeCompactBlock(const CountTableEntry*, size_t, int32_t, std::vector<uint8_t>&);
template void EncodeCompactBlock(const LongCountTableEntry*, size_t, int32_t, std::vector<uint8_t>&);
template const char* DecodeCompactBlock(const uint8_t*, size_t, size_t, int32_t, CountTableEntry*);
template const char* DecodeCompactBlock(const uint8_t*, size_t, size_t, int32_t, LongCountTableEntry*);

} // namespace Varnok
