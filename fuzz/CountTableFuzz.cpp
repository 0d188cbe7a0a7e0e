// The count table reader and the text export. Input: one option byte, then the table file's bytes.
//   option bits 0..1  text layout (pairs, summed, fapairs, fasummed)
//               2     take a partial last entry as absent (ignorePartialEntry)
//               3     reject entries out of order (checkOrder)
//               4..7  reader buffer size 1 + 7n bytes
// Properties: the table is rejected with a VarnokError naming the file exactly when a reference check of the
// bytes says so (short header, k outside 1..63, a partial entry of its size, 16 bytes up to k = 31 and 24
// from 32, unless ignored, an entry not above the one before when order is checked); otherwise the export
// holds every entry, in file order, each line exactly as the layout gives it.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "FuzzScratch.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzSupport::FuzzScratch scratch;
    if (size < 1) return 0;
    const uint8_t option = data[0];
    const int layout = option & 3;
    const bool ignorePartial = (option & 4) != 0;
    const bool checkOrder = (option & 8) != 0;
    const size_t bufferSize = 1 + 7 * static_cast<size_t>(option >> 4);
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
