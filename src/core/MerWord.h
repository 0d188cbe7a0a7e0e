#pragma once
#include <cstdint>
#include <cstring>

#include "kmer/LongMers.h"
#include "kmer/kMers.h"
#include "table/CountTableFile.h"

namespace MerCollections {

// What the counting core needs of a k-mer word, for the two widths a run can use: uint64_t for k <= 31
// and CommonCode::LongMer (unsigned 128 bits) for 32 <= k <= 63. A run picks one width once and the core's
// hot loops are compiled for it (BinCounterOf, MerCountTableOf, BucketWriterOf take the word as template
// argument). In the core a k-mer word is right-aligned (two bits a base, first base highest, the top
// bits zero: k <= 63 leaves bit 127 free, k <= 31 bit 63); table entries are left-aligned as the file is.
template <class Word> struct MerWord;

template <> struct MerWord<uint64_t> {
    using Entry = Varnok::CountTableEntry;
    static constexpr int32_t bits = 64;
    static constexpr int32_t minMerSize = 1, maxMerSize = 31;

    static uint64_t Mix(uint64_t mer) {
        mer ^= mer >> 31;
        mer *= 0x9E3779B97F4A7C15u;
        mer ^= mer >> 29;
        return mer;
    }
    // The k bases' reverse complement of a whole word of 32 bases.
    static uint64_t ReverseComplementAll(uint64_t word) {
        return CommonCode::kMers::ReverseComplement(word, 32);
    }
    // The top 64 bits of a left-aligned k-mer (its range bucket depends on them).
    static uint64_t Top(uint64_t leftAligned) { return leftAligned; }
    static Entry MakeEntry(uint64_t leftAligned, uint32_t forward, uint32_t reverse) {
        return Entry{leftAligned, forward, reverse};
    }
    static uint64_t MerOf(const Entry& entry) { return entry.mer; }
    static void Write(Varnok::CountSink& sink, const Entry* entries, size_t n) { sink.Write(entries, n); }
    static void WriteBlock(Varnok::CountSink& sink, uint64_t first, const Entry* entries, size_t n) {
        sink.WriteBlock(first, entries, n);
    }
};

template <> struct MerWord<CommonCode::LongMer> {
    using Word = CommonCode::LongMer;
    using Entry = Varnok::LongCountTableEntry;
    static constexpr int32_t bits = 128;
    static constexpr int32_t minMerSize = 32, maxMerSize = 63;

    static uint64_t Mix(Word mer) {
        return MerWord<uint64_t>::Mix(CommonCode::LongMers::Low(mer) ^
                                      CommonCode::LongMers::High(mer) * 0xC2B2AE3D27D4EB4Fu);
    }
    static Word ReverseComplementAll(Word word) { return CommonCode::LongMers::ReverseComplement(word, 64); }
    static uint64_t Top(Word leftAligned) { return CommonCode::LongMers::High(leftAligned); }
    static Entry MakeEntry(Word leftAligned, uint32_t forward, uint32_t reverse) {
        return Entry{CommonCode::LongMers::High(leftAligned), CommonCode::LongMers::Low(leftAligned), forward,
                     reverse};
    }
    static Word MerOf(const Entry& entry) { return entry.Mer(); }
    static void Write(Varnok::CountSink& sink, const Entry* entries, size_t n) { sink.WriteLong(entries, n); }
    static void WriteBlock(Varnok::CountSink& sink, uint64_t first, const Entry* entries, size_t n) {
        sink.WriteLongBlock(first, entries, n);
    }
};

} // namespace MerCollections
