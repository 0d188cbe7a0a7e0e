#pragma once
#include <cstdint>
#include <type_traits>

#include "kmer/MerWord.h"
#include "table/CountTableFile.h"
#include "table/CountTableReader.h"

namespace Varnok {

// What the tools need of a table's entry type (CountTableEntry for k <= 31, LongCountTableEntry above), so
// that a verb's loops are written once as a template on it and instantiated for each width, chosen once by
// CommonCode::WithMerWord: the traits of its k-mer word Mer (CommonCode::MerWord, whose unsigned order is
// the table's order), and the entry's k-mer made, read and looked up in a reader.
template <class Entry> struct EntryTraits : CommonCode::MerWord<typename Entry::Word> {
    using Mer = typename Entry::Word;

    static Mer MerOf(const Entry& entry) { return entry.Mer(); }
    static Entry Make(Mer mer, uint32_t forward, uint32_t reverse) {
        return Entry::Of(mer, forward, reverse);
    }
    static Mer MerAt(const CountTableReader& reader, uint64_t entryNo) {
        if constexpr (std::is_same_v<Mer, uint64_t>)
            return reader.MerAt(entryNo);
        else
            return reader.LongMerAt(entryNo);
    }
};

} // namespace Varnok
