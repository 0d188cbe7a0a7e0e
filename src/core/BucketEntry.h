#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kmer/LongMers.h"
#include "table/CountTableFile.h"

namespace MerCollections {

// What a k-mer's short bucket entries store of it: its bits less the leading ones its bucket implies
// (BucketLayout::ElidedBits), the k-mer less its bucket's lowest one shifted up by that many bits. So
// more bits are spare for the counts, which then fit more entries.
inline int32_t StoredMerBits(int32_t merSize, int32_t elidedBits) {
    return std::max(0, 2 * merSize - elidedBits);
}
// The spare bits' share of each count: at most 31, below the flag bit.
inline int32_t CountBitsIn(int32_t spareBits) {
    return std::min(31, (spareBits - 1) / 2);
}

// A counted k-mer as a range bucket holds it; lowest: the top 64 bits of its bucket's lowest k-mer
// (BucketLayout::Lowest). Short form, 8 bytes: the k-mer less lowest, shifted up by elidedBits (so its
// low 64 - StoredMerBits bits are 0), with bit 0 set, the reverse count in the next countBits bits and the
// forward count in the countBits above them, where both counts fit (most do). Long form, 16 bytes: the
// table file's CountTableEntry, whose k-mer (as it is) has bit 0 clear. Either form tells its length by
// bit 0 of its first byte. Fewer than 2 count bits make every entry long.
struct BucketEntry {
    // What a run's entries share: the bits that the bucket implies, and the spare bits a count of the
    // short form has.
    struct Form {
        int32_t countBits = 0;
        int32_t elidedBits = 0;
    };
    static constexpr uint32_t maxBytes = sizeof(Varnok::CountTableEntry);
    static Form FormFor(int32_t merSize, int32_t elidedBits) {
        return Form{CountBitsIn(64 - StoredMerBits(merSize, elidedBits)), elidedBits};
    }
    static constexpr uint32_t BytesAt(const uint8_t* at, Form) { return (at[0] & 1) != 0 ? 8 : 16; }

    // Writes the entry at out and returns its length.
    static uint32_t Encode(uint8_t* out, uint64_t packedMer, uint32_t forward, uint32_t reverse, Form form,
                           uint64_t lowest) {
        const int32_t countBits = form.countBits;
        if (countBits >= 2 && forward < (1u << countBits) && reverse < (1u << countBits)) {
            const uint64_t word = ((packedMer - lowest) << form.elidedBits) |
                                  (uint64_t{forward} << (1 + countBits)) | (uint64_t{reverse} << 1) | 1;
            std::memcpy(out, &word, sizeof word);
            return 8;
        }
        const Varnok::CountTableEntry entry{packedMer, forward, reverse};
        std::memcpy(out, &entry, sizeof entry);
        return 16;
    }
    // Reads the entry at in into entry and returns its length.
    static uint32_t Decode(const uint8_t* in, Form form, uint64_t lowest, Varnok::CountTableEntry& entry) {
        const int32_t countBits = form.countBits;
        uint64_t word;
        std::memcpy(&word, in, sizeof word);
        if ((word & 1) == 0) {
            std::memcpy(&entry, in, sizeof entry);
            return 16;
        }
        const uint64_t countMask = (uint64_t{1} << countBits) - 1;
        entry.mer = ((word & ~((uint64_t{2} << (2 * countBits)) - 1)) >> form.elidedBits) + lowest;
        entry.forward = static_cast<uint32_t>((word >> (1 + countBits)) & countMask);
        entry.reverse = static_cast<uint32_t>((word >> 1) & countMask);
        return 8;
    }
};

// A counted long k-mer (k >= 32) as a range bucket holds it, in one of two short forms (the same for every
// entry of a run, Form) or the long form; lowest: the top 64 bits of its bucket's lowest k-mer. A short
// form holds the k-mer less that lowest one (lowest in the high word), shifted up by elidedBits: its
// StoredMerBits bits lead, the rest are 0. Each form starts with the bits of the low word where the free
// bits are, and tells its length by bit 0 of its first byte.
//   Narrow short form, 12 bytes, where the stored bits leave at least 4 count bits in 96: uint32 the low
//     word's top half with bit 0 set, the reverse count in the next countBits bits and the forward count
//     in the countBits above them; then uint64 the high word. countBits = (96 - stored - 1) / 2, at
//     most 15.
//   Wide short form, 16 bytes, else: uint64 the low word with the flag and the counts placed as above,
//     countBits = (128 - stored - 1) / 2; then uint64 the high word. Fewer than 2 count bits make every
//     entry long.
//   Long form, 24 bytes, where a count does not fit: uint64 the low word of the k-mer as it is (bit 0
//     clear), uint64 the high word, uint32 the forward and uint32 the reverse count.
// The narrow form holds what most k-mers count at usual depths in three quarters of the wide one: a
// bucket's entries take that much less of the pool and spill file.
struct LongBucketEntry {
    struct Form {
        int32_t countBits = 0;
        uint32_t shortBytes = 16;
        int32_t elidedBits = 0;
    };
    static constexpr uint32_t maxBytes = sizeof(Varnok::LongCountTableEntry);
    static constexpr int32_t narrowCountBitsAtLeast = 4;
    static Form FormFor(int32_t merSize, int32_t elidedBits) {
        const int32_t stored = StoredMerBits(merSize, elidedBits);
        // The narrow form's flag and counts share its first 32 bits: 15 bits a count at most.
        const int32_t narrowBits = std::min(15, CountBitsIn(96 - stored));
        if (narrowBits >= narrowCountBitsAtLeast) return Form{narrowBits, 12, elidedBits};
        return Form{CountBitsIn(128 - stored), 16, elidedBits};
    }
    static constexpr uint32_t BytesAt(const uint8_t* at, Form form) {
        return (at[0] & 1) != 0 ? form.shortBytes : 24;
    }

    static uint32_t Encode(uint8_t* out, CommonCode::LongMer packedMer, uint32_t forward, uint32_t reverse,
                           Form form, uint64_t lowest) {
        const int32_t countBits = form.countBits;
        if (countBits >= 2 && forward < (1u << countBits) && reverse < (1u << countBits)) {
            const CommonCode::LongMer stored = (packedMer - (CommonCode::LongMer{lowest} << 64))
                                               << form.elidedBits;
            const uint64_t low = CommonCode::LongMers::Low(stored), high = CommonCode::LongMers::High(stored);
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
        const uint64_t words[2] = {CommonCode::LongMers::Low(packedMer),
                                   CommonCode::LongMers::High(packedMer)};
        const uint32_t counts[2] = {forward, reverse};
        std::memcpy(out, words, sizeof words);
        std::memcpy(out + sizeof words, counts, sizeof counts);
        return 24;
    }
    static uint32_t Decode(const uint8_t* in, Form form, uint64_t lowest,
                           Varnok::LongCountTableEntry& entry) {
        const int32_t countBits = form.countBits;
        const uint64_t countMask = (uint64_t{1} << countBits) - 1;
        const uint64_t flagAndCounts = (uint64_t{2} << (2 * countBits)) - 1;
        uint64_t low = 0, high = 0;
        if ((in[0] & 1) != 0 && form.shortBytes == 12) {
            uint32_t head;
            std::memcpy(&head, in, sizeof head);
            std::memcpy(&high, in + sizeof head, sizeof high);
            low = (uint64_t{head} & ~flagAndCounts) << 32;
            entry.forward = static_cast<uint32_t>((head >> (1 + countBits)) & countMask);
            entry.reverse = static_cast<uint32_t>((head >> 1) & countMask);
        } else {
            uint64_t words[2];
            std::memcpy(words, in, sizeof words);
            if ((words[0] & 1) == 0) {
                entry.low = words[0];
                entry.high = words[1];
                uint32_t counts[2];
                std::memcpy(counts, in + sizeof words, sizeof counts);
                entry.forward = counts[0];
                entry.reverse = counts[1];
                return 24;
            }
            low = words[0] & ~flagAndCounts;
            high = words[1];
            entry.forward = static_cast<uint32_t>((words[0] >> (1 + countBits)) & countMask);
            entry.reverse = static_cast<uint32_t>((words[0] >> 1) & countMask);
        }
        const CommonCode::LongMer mer = (CommonCode::LongMers::FromHalves(high, low) >> form.elidedBits) +
                                        (CommonCode::LongMer{lowest} << 64);
        entry.low = CommonCode::LongMers::Low(mer);
        entry.high = CommonCode::LongMers::High(mer);
        return form.shortBytes;
    }
};

// The bucket entry coding of a k-mer word's width (MerWord).
template <class Word> struct BucketCoding;
template <> struct BucketCoding<uint64_t> { using Type = BucketEntry; };
template <> struct BucketCoding<CommonCode::LongMer> { using Type = LongBucketEntry; };

} // namespace MerCollections
