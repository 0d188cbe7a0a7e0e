#pragma once
#include <cstdint>
#include <cstring>

#include "kmer/LongMers.h"
#include "table/CountTableFile.h"

namespace MerCollections {

// A counted k-mer as a range bucket holds it. Short form, 8 bytes: the packed k-mer (left-aligned, so its
// low 64 - 2k bits are 0) with bit 0 set, the reverse count in the next countBits bits and the forward
// count in the countBits above them, where both counts fit (most do). Long form, 16 bytes: the table
// file's CountTableEntry, whose k-mer has bit 0 clear. Either form tells its length by bit 0 of its first
// byte. k >= 29 leaves too few spare bits: every entry is long there.
struct BucketEntry {
    // What a run's entries share: the spare bits a count of the short form has.
    struct Form {
        int32_t countBits = 0;
    };
    static constexpr uint32_t maxBytes = sizeof(Varnok::CountTableEntry);
    static constexpr Form FormFor(int32_t merSize) { return Form{(64 - 2 * merSize - 1) / 2}; }
    static constexpr uint32_t BytesAt(const uint8_t* at, Form) { return (at[0] & 1) != 0 ? 8 : 16; }

    // Writes the entry at out and returns its length.
    static uint32_t Encode(uint8_t* out, uint64_t packedMer, uint32_t forward, uint32_t reverse, Form form) {
        const int32_t countBits = form.countBits;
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
    static uint32_t Decode(const uint8_t* in, Form form, Varnok::CountTableEntry& entry) {
        const int32_t countBits = form.countBits;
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

// A counted long k-mer (k >= 32) as a range bucket holds it, in one of two short forms (the same for every
// entry of a run, Form) or the long form; each starts with the bits of its k-mer's low word where the
// free bits are, and tells its length by bit 0 of its first byte.
//   Narrow short form, 12 bytes, for k <= 43: uint32 the low word's top half (bases 33..k, its low
//     96 - 2k bits free) with bit 0 set, the reverse count in the next countBits bits and the forward count
//     in the countBits above them; then uint64 the high word. countBits = (96 - 2k - 1) / 2, 4 at least.
//   Wide short form, 16 bytes, for k >= 44: uint64 the low word (its low 128 - 2k bits free) with the flag
//     and the counts placed as above, countBits = (128 - 2k - 1) / 2; then uint64 the high word. k >= 62
//     leaves too few spare bits: every entry is long there.
//   Long form, 24 bytes, where a count does not fit: uint64 the low word (bit 0 clear), uint64 the high
//     word, uint32 the forward and uint32 the reverse count.
// The narrow form holds what most k-mers count at usual depths (15 a strand at k = 43, 63 at k = 41) in
// three quarters of the wide one: a bucket's entries take that much less of the pool and spill file.
struct LongBucketEntry {
    struct Form {
        int32_t countBits = 0;
        uint32_t shortBytes = 16;
    };
    static constexpr uint32_t maxBytes = sizeof(Varnok::LongCountTableEntry);
    static constexpr int32_t narrowCountBitsAtLeast = 4;
    static constexpr Form FormFor(int32_t merSize) {
        const int32_t narrowBits = (96 - 2 * merSize - 1) / 2;
        if (narrowBits >= narrowCountBitsAtLeast) return Form{narrowBits, 12};
        return Form{(128 - 2 * merSize - 1) / 2, 16};
    }
    static constexpr uint32_t BytesAt(const uint8_t* at, Form form) {
        return (at[0] & 1) != 0 ? form.shortBytes : 24;
    }

    static uint32_t Encode(uint8_t* out, CommonCode::LongMer packedMer, uint32_t forward, uint32_t reverse,
                           Form form) {
        const uint64_t low = CommonCode::LongMers::Low(packedMer),
                       high = CommonCode::LongMers::High(packedMer);
        const int32_t countBits = form.countBits;
        if (countBits >= 2 && forward < (1u << countBits) && reverse < (1u << countBits)) {
            const uint64_t counts = (uint64_t{forward} << (1 + countBits)) | (uint64_t{reverse} << 1) | 1;
            if (form.shortBytes == 12) {
                const auto head = static_cast<uint32_t>((low >> 32) | counts);
                std::memcpy(out, &head, sizeof head);
                std::memcpy(out + sizeof head, &high, sizeof high);
                return 12;
            }
            const uint64_t words[2] = {low | counts, high};
            std::memcpy(out, words, sizeof words);
            return 16;
        }
        const uint64_t words[2] = {low, high};
        const uint32_t counts[2] = {forward, reverse};
        std::memcpy(out, words, sizeof words);
        std::memcpy(out + sizeof words, counts, sizeof counts);
        return 24;
    }
    static uint32_t Decode(const uint8_t* in, Form form, Varnok::LongCountTableEntry& entry) {
        const int32_t countBits = form.countBits;
        const uint64_t countMask = (uint64_t{1} << countBits) - 1;
        const uint64_t flagAndCounts = (uint64_t{1} << (1 + 2 * countBits)) - 1;
        if ((in[0] & 1) != 0 && form.shortBytes == 12) {
            uint32_t head;
            std::memcpy(&head, in, sizeof head);
            std::memcpy(&entry.high, in + sizeof head, sizeof entry.high);
            entry.low = (uint64_t{head} & ~flagAndCounts) << 32;
            entry.forward = static_cast<uint32_t>((head >> (1 + countBits)) & countMask);
            entry.reverse = static_cast<uint32_t>((head >> 1) & countMask);
            return 12;
        }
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
        entry.low = words[0] & ~flagAndCounts;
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
