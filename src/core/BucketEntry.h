#pragma once
#include <cstdint>
#include <cstring>

#include "kmer/LongMers.h"
#include "merge/CountTableFile.h"

namespace MerCollections {

// A counted k-mer as a range bucket holds it. Short form, 8 bytes: the packed k-mer (left-aligned, so its
// low 64 - 2k bits are 0) with bit 0 set, the reverse count in the next countBits bits and the forward
// count in the countBits above them, where both counts fit (most do). Long form, 16 bytes: the table
// file's CountTableEntry, whose k-mer has bit 0 clear. Either form tells its length by bit 0 of its first
// byte. k >= 29 leaves too few spare bits: every entry is long there.
struct BucketEntry {
    static constexpr uint32_t maxBytes = sizeof(Varnok::CountTableEntry);
    static constexpr int32_t CountBits(int32_t merSize) { return (64 - 2 * merSize - 1) / 2; }
    static constexpr uint32_t BytesAt(const uint8_t* at) { return (at[0] & 1) != 0 ? 8 : 16; }

    // Writes the entry at out and returns its length.
    static uint32_t Encode(uint8_t* out, uint64_t packedMer, uint32_t forward, uint32_t reverse,
                           int32_t countBits) {
        if (countBits >= 2 && forward < (1u << countBits) && reverse < (1u << countBits)) {
            const uint64_t word =
                packedMer | (uint64_t{forward} << (1 + countBits)) | (uint64_t{reverse} << 1) | 1;
            std::memcpy(out, &word, sizeof word);
            return 8;
        }
        const Varnok::CountTableEntry entry{packedMer, forward, reverse};
        std::memcpy(out, &entry, sizeof entry);
        return 16;
    }
    // Reads the entry at in into entry and returns its length.
    static uint32_t Decode(const uint8_t* in, int32_t countBits, Varnok::CountTableEntry& entry) {
        uint64_t word;
        std::memcpy(&word, in, sizeof word);
        if ((word & 1) == 0) {
            std::memcpy(&entry, in, sizeof entry);
            return 16;
        }
        const uint64_t countMask = (uint64_t{1} << countBits) - 1;
        entry.mer = word & ~((uint64_t{1} << (1 + 2 * countBits)) - 1);
        entry.forward = static_cast<uint32_t>((word >> (1 + countBits)) & countMask);
        entry.reverse = static_cast<uint32_t>((word >> 1) & countMask);
        return 8;
    }
};

// A counted long k-mer (k >= 32) as a range bucket holds it, its low word first (the one whose low
// 128 - 2k bits are free). Short form, 16 bytes: the low word with bit 0 set, the reverse count in the next
// countBits bits and the forward count in the countBits above them, then the high word, where both counts
// fit (most do at k <= 55). Long form, 24 bytes: the low word (bit 0 clear), the high word, the forward
// and the reverse count. Either form tells its length by bit 0 of its first byte. k >= 62 leaves too few
// spare bits: every entry is long there.
struct LongBucketEntry {
    static constexpr uint32_t maxBytes = sizeof(Varnok::LongCountTableEntry);
    static constexpr int32_t CountBits(int32_t merSize) { return (128 - 2 * merSize - 1) / 2; }
    static constexpr uint32_t BytesAt(const uint8_t* at) { return (at[0] & 1) != 0 ? 16 : 24; }

    static uint32_t Encode(uint8_t* out, CommonCode::LongMer packedMer, uint32_t forward, uint32_t reverse,
                           int32_t countBits) {
        const uint64_t low = CommonCode::LongMers::Low(packedMer),
                       high = CommonCode::LongMers::High(packedMer);
        if (countBits >= 2 && forward < (1u << countBits) && reverse < (1u << countBits)) {
            const uint64_t words[2] = {
                low | (uint64_t{forward} << (1 + countBits)) | (uint64_t{reverse} << 1) | 1, high};
            std::memcpy(out, words, sizeof words);
            return 16;
        }
        const uint64_t words[2] = {low, high};
        const uint32_t counts[2] = {forward, reverse};
        std::memcpy(out, words, sizeof words);
        std::memcpy(out + sizeof words, counts, sizeof counts);
        return 24;
    }
    static uint32_t Decode(const uint8_t* in, int32_t countBits, Varnok::LongCountTableEntry& entry) {
        uint64_t words[2];
        std::memcpy(words, in, sizeof words);
        entry.high = words[1];
        if ((words[0] & 1) == 0) {
            entry.low = words[0];
            uint32_t counts[2];
            std::memcpy(counts, in + sizeof words, sizeof counts);
            entry.forward = counts[0];
            entry.reverse = counts[1];
            return 24;
        }
        const uint64_t countMask = (uint64_t{1} << countBits) - 1;
        entry.low = words[0] & ~((uint64_t{1} << (1 + 2 * countBits)) - 1);
        entry.forward = static_cast<uint32_t>((words[0] >> (1 + countBits)) & countMask);
        entry.reverse = static_cast<uint32_t>((words[0] >> 1) & countMask);
        return 16;
    }
};

// The bucket entry coding of a k-mer word's width (MerWord).
template <class Word> struct BucketCoding;
template <> struct BucketCoding<uint64_t> { using Type = BucketEntry; };
template <> struct BucketCoding<CommonCode::LongMer> { using Type = LongBucketEntry; };

} // namespace MerCollections
