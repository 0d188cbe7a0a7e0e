#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kmer/LongMers.h"
#include "kmer/kMers.h"
#include "table/CountTableFile.h"
#include "table/CountTableReader.h"

namespace Varnok {

// What the tools need of the two entry widths, so that a verb's loops are written once as a template on the
// entry type and instantiated for each width, with no branch per entry:
//   CountTableEntry      (k <= 31): Mer is the uint64 packed k-mer (kMers), 64 bits.
//   LongCountTableEntry  (k >= 32): Mer is the 128-bit LongMer (LongMers), stored as (high, low).
// Both orders are the unsigned order of Mer.
template <class Entry> struct EntryTraits;

template <> struct EntryTraits<CountTableEntry> {
    using Mer = uint64_t;
    static constexpr int merBits = 64;

    static Mer MerOf(const CountTableEntry& entry) { return entry.mer; }
    static CountTableEntry Make(Mer mer, uint32_t forward, uint32_t reverse) {
        return {mer, forward, reverse};
    }
    static Mer MerAt(const CountTableReader& reader, uint64_t entryNo) { return reader.MerAt(entryNo); }
    static Mer ReverseComplement(Mer mer, int32_t merSize) {
        return CommonCode::kMers::ReverseComplement(mer, merSize);
    }
    static std::string Expand(Mer mer, int32_t merSize) { return CommonCode::kMers::ExpandMer(mer, merSize); }
    static void Expand(Mer mer, int32_t merSize, char* out) {
        CommonCode::kMers::ExpandMer(mer, merSize, out);
    }
    // text holds merSize bases (checked by the caller).
    static Mer Condense(std::string_view text, int32_t merSize) {
        return CommonCode::kMers::CondenseMer(text, merSize);
    }
    // The bits below the merSize bases, all zero in a well-formed k-mer.
    static Mer UnusedBits(int32_t merSize) { return ~Mer{0} >> (2 * merSize); }
};

template <> struct EntryTraits<LongCountTableEntry> {
    using Mer = CommonCode::LongMer;
    static constexpr int merBits = 128;

    static Mer MerOf(const LongCountTableEntry& entry) { return entry.Mer(); }
    static LongCountTableEntry Make(Mer mer, uint32_t forward, uint32_t reverse) {
        return {CommonCode::LongMers::High(mer), CommonCode::LongMers::Low(mer), forward, reverse};
    }
    static Mer MerAt(const CountTableReader& reader, uint64_t entryNo) { return reader.LongMerAt(entryNo); }
    static Mer ReverseComplement(Mer mer, int32_t merSize) {
        return CommonCode::LongMers::ReverseComplement(mer, merSize);
    }
    static std::string Expand(Mer mer, int32_t merSize) {
        return CommonCode::LongMers::ExpandMer(mer, merSize);
    }
    static void Expand(Mer mer, int32_t merSize, char* out) {
        CommonCode::LongMers::ExpandMer(mer, merSize, out);
    }
    static Mer Condense(std::string_view text, int32_t /*merSize*/) {
        return CommonCode::LongMers::CondenseMer(text);
    }
    static Mer UnusedBits(int32_t merSize) { return ~CommonCode::LongMers::BasesMask(merSize); }
};

// Calls body(std::type_identity<Entry>{}) with the entry type of a table of k-mer length merSize: the one
// branch on the width, taken once per table or verb.
template <class Body> decltype(auto) WithEntryType(int32_t merSize, Body&& body) {
    if (HoldsLongEntries(merSize)) return std::forward<Body>(body)(std::type_identity<LongCountTableEntry>{});
    return std::forward<Body>(body)(std::type_identity<CountTableEntry>{});
}

} // namespace Varnok
