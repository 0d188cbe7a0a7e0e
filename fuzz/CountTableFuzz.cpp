// The count table reader and the text export, and the compact table. Input: one option byte, then the
// table file's bytes.
//   option bits 0..1  text layout (pairs, summed, fapairs, fasummed)
//               2     take a partial last entry as absent (ignorePartialEntry)
//               3     reject entries out of order (checkOrder)
//               4..6  reader buffer size 1 + 7n bytes
//               7     the compact table instead: the 4 bytes after the option say a damage (uint8 kind in
//                     its low 2 bits: 0 none, 1 one byte of the file changed by an xor of 1 + the kind
//                     byte's high 6 bits, 2 the file cut short, 3 no table made: the bytes after the 4 are
//                     read as a compact file; then uint24 where); the rest is a cbt whose entries, when it
//                     is well formed and ascends, are written as a compact table, damaged and read back.
// Properties: the table is rejected with a VarnokError naming the file exactly when a reference check of the
// bytes says so (short header, k outside 1..63, a partial entry of its size, 16 bytes up to k = 31 and 24
// from 32, unless ignored, an entry not above the one before when order is checked); otherwise the export
// holds every entry, in file order, each line exactly as the layout gives it. A compact table read without
// damage holds the cbt's entries and finds each; any damage is refused with a VarnokError naming the file,
// never a crash or other entries; bytes of any kind are refused so or read without a fault.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzScratch.h"
#include "table/CompactTableReader.h"
#include "table/CompactTableWriter.h"
#include "table/CountTableReader.h"
#include "table/TextExport.h"
#include "platform/BinaryFile.h"
#include "platform/VarnokError.h"

namespace {

uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t Le64(const uint8_t* p) {
    return uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32;
}

// The letters of a packed k-mer: first base in bits 63..62 of high, A=0 C=1 G=2 T=3, base 33 on in low.
std::string Letters(uint64_t high, uint64_t low, int32_t k) {
    std::string s;
    for (int32_t i = 0; i < k; ++i)
        s += "ACGT"[((i < 32 ? high : low) >> (62 - 2 * (i % 32))) & 3];
    return s;
}

// The expected export, or rejected.
bool ExpectedExport(const uint8_t* table, size_t size, int layout, bool ignorePartial, bool checkOrder,
                    std::string& text) {
    if (size < 4) return false;
    const auto k = static_cast<int32_t>(Le32(table));
    if (k < 1 || k > 63) return false;
    const size_t entry = k <= 31 ? 16 : 24, counts = entry - 8;
    const size_t body = size - 4;
    if (body % entry != 0 && !ignorePartial) return false;
    for (size_t i = 0; i < body / entry; ++i) {
        const uint8_t* e = table + 4 + entry * i;
        // The k-mer as (high, low): low 0 for short entries.
        const std::pair<uint64_t, uint64_t> mer{Le64(e), entry == 24 ? Le64(e + 8) : 0};
        const std::pair<uint64_t, uint64_t> before{i > 0 ? Le64(e - entry) : 0,
                                                   i > 0 && entry == 24 ? Le64(e - entry + 8) : 0};
        if (checkOrder && i > 0 && mer <= before) return false;
        const uint64_t first = Le32(e + counts), second = Le32(e + counts + 4);
        const std::string letters = Letters(mer.first, mer.second, k);
        switch (layout) {
        case 0:
            text += letters + "\t" + std::to_string(first) + "\t" + std::to_string(second) + "\n";
            break;
        case 1:
            text += letters + "\t" + std::to_string(first + second) + "\n";
            break;
        case 2:
            text += ">" + std::to_string(first) + " " + std::to_string(second) + "\n" + letters + "\n";
            break;
        default:
            text += ">" + std::to_string(first + second) + "\n" + letters + "\n";
        }
    }
    return true;
}

// Every entry of a compact table read whole, in one array of the table's width (Entry).
template <class Entry> std::vector<Entry> ReadCompact(Varnok::CompactTableReader& reader) {
    std::vector<Entry> entries(reader.NoEntries());
    size_t got = 0;
    while (const size_t n = reader.Read(entries.data() + got, std::min<size_t>(777, entries.size() - got + 1)))
        got += n;
    FUZZ_CHECK(got == entries.size());
    return entries;
}

template <class Entry>
void CheckCompact(const FuzzSupport::FuzzScratch& scratch, const std::string& cbtFN, const uint8_t* damage) {
    std::vector<Entry> entries;
    int32_t k = 0;
    try {
        Varnok::CountTableReader cbt(cbtFN, {.checkOrder = true});
        k = cbt.MerSize();
        if (cbt.LongEntries() != (sizeof(Entry) == Varnok::longCountTableEntrySize)) return;
        entries.resize(cbt.NoEntries());
        if (!entries.empty()) FUZZ_CHECK(cbt.Read(entries.data(), entries.size()) == entries.size());
    } catch (const CommonCode::VarnokError&) {
        return; // not a cbt the compact writer is given
    }
    const std::string fn = scratch.Path("table.cbtz");
    try {
        CommonCode::BinaryWriter file(fn, CommonCode::BinaryWriter::Mode::Replace);
        Varnok::CompactTableWriter writer(file, k);
        writer.WriteEntries(entries.data(), entries.size());
        writer.Finish();
        file.Close();
    } catch (const CommonCode::VarnokError& error) {
        // Only a k-mer with bits below its last base is refused (the cbt reader does not look at them).
        FUZZ_CHECK(std::string_view(error.what()).starts_with(fn + ": entry "));
        return;
    }
    std::string bytes = scratch.Read("table.cbtz");
    const size_t written = bytes.size();
    const uint8_t kind = damage[0] & 3;
    const size_t where = (damage[1] | size_t{damage[2]} << 8 | size_t{damage[3]} << 16) % (written + 1);
    const bool damaged = (kind == 1 && where < written) || (kind == 2 && where < written);
    if (kind == 1 && where < written) bytes[where] = static_cast<char>(bytes[where] ^ (1 + (damage[0] >> 2)));
    if (kind == 2) bytes.resize(where);
    scratch.Write("table.cbtz", bytes.data(), bytes.size());
    try {
        Varnok::CompactTableReader reader(fn, {.checkOrder = true});
        const std::vector<Entry> back = ReadCompact<Entry>(reader);
        FUZZ_CHECK(!damaged);
        FUZZ_CHECK(back == entries);
        for (size_t e = 0; e < entries.size(); e += 1 + entries.size() / 16) {
            Entry found{};
            FUZZ_CHECK(reader.Find(entries[e].Mer(), found) && found == entries[e]);
            FUZZ_CHECK(reader.LowerBound(entries[e].Mer()) == e);
        }
    } catch (const CommonCode::VarnokError& error) {
        FUZZ_CHECK(damaged);
        FUZZ_CHECK(std::string_view(error.what()).starts_with(fn + ": "));
    }
}

// Bytes that may be anything, read as a compact table: refused naming the file, or read without a fault.
void ReadAnyCompact(const FuzzSupport::FuzzScratch& scratch, const uint8_t* data, size_t size) {
    const std::string fn = scratch.Write("any.cbtz", data, size);
    try {
        Varnok::CompactTableReader reader(fn, {.checkOrder = true});
        if (reader.LongEntries())
            ReadCompact<Varnok::LongCountTableEntry>(reader);
        else
            ReadCompact<Varnok::CountTableEntry>(reader);
    } catch (const CommonCode::VarnokError& error) {
        FUZZ_CHECK(std::string_view(error.what()).starts_with(fn + ": "));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzSupport::FuzzScratch scratch;
    if (size < 1) return 0;
    const uint8_t option = data[0];
    const int layout = option & 3;
    const bool ignorePartial = (option & 4) != 0;
    const bool checkOrder = (option & 8) != 0;
    const size_t bufferSize = 1 + 7 * static_cast<size_t>((option >> 4) & 7);
    if ((option & 0x80) != 0) {
        if (size < 5) return 0;
        if ((data[1] & 3) == 3) {
            ReadAnyCompact(scratch, data + 5, size - 5);
            return 0;
        }
        const std::string cbtFN = scratch.Write("compact-source.cbt", data + 5, size - 5);
        if (size - 5 >= 4 && Le32(data + 5) >= 32 && Le32(data + 5) <= 63)
            CheckCompact<Varnok::LongCountTableEntry>(scratch, cbtFN, data + 1);
        else
            CheckCompact<Varnok::CountTableEntry>(scratch, cbtFN, data + 1);
        return 0;
    }
    const std::string fn = scratch.Write("table.cbt", data + 1, size - 1);
    const std::string textFN = scratch.Path("table.txt");

    std::string expected;
    const bool accepted = ExpectedExport(data + 1, size - 1, layout, ignorePartial, checkOrder, expected);
    bool threw = false;
    try {
        Varnok::CountTableReader reader(fn, {.ignorePartialEntry = ignorePartial, .checkOrder = checkOrder},
                                        bufferSize);
        FUZZ_CHECK(reader.NoEntries() == (size - 1 - 4) / (reader.MerSize() <= 31 ? 16 : 24));
        CommonCode::BinaryWriter text(textFN, CommonCode::BinaryWriter::Mode::Replace);
        Varnok::TextExport::WriteExpandedMers(reader, text, static_cast<Varnok::TextFormat>(layout));
        text.Close();
    } catch (const CommonCode::VarnokError& error) {
        threw = true;
        FUZZ_CHECK(std::string_view(error.what()).starts_with(fn + ": "));
    }
    FUZZ_CHECK(threw == !accepted);
    if (!threw) FUZZ_CHECK(scratch.Read("table.txt") == expected);
    return 0;
}
