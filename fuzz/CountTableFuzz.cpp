// The count table reader and the text export. Input: one option byte, then the table file's bytes.
//   option bits 0..1  text layout (pairs, summed, fapairs, fasummed)
//               2     take a partial last entry as absent (ignorePartialEntry)
//               3     reject entries out of order (checkOrder)
//               4..7  reader buffer size 1 + 7n bytes
// Properties: the table is rejected with a VarnokError naming the file exactly when a reference check of the
// bytes says so (short header, k outside 1..31, a partial entry unless ignored, an entry not above the one
// before when order is checked); otherwise the export holds every entry, in file order, each line exactly as
// the layout gives it.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzScratch.h"
#include "merge/CountTableReader.h"
#include "merge/TextExport.h"
#include "platform/BinaryFile.h"
#include "platform/VarnokError.h"

namespace {

uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t Le64(const uint8_t* p) {
    return uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32;
}

// The letters of a packed k-mer: first base in bits 63..62, A=0 C=1 G=2 T=3.
std::string Letters(uint64_t mer, int32_t k) {
    std::string s;
    for (int32_t i = 0; i < k; ++i)
        s += "ACGT"[(mer >> (62 - 2 * i)) & 3];
    return s;
}

// The expected export, or rejected.
bool ExpectedExport(const uint8_t* table, size_t size, int layout, bool ignorePartial, bool checkOrder,
                    std::string& text) {
    if (size < 4) return false;
    const auto k = static_cast<int32_t>(Le32(table));
    if (k < 1 || k > 31) return false;
    const size_t body = size - 4;
    if (body % 16 != 0 && !ignorePartial) return false;
    for (size_t i = 0; i < body / 16; ++i) {
        const uint8_t* e = table + 4 + 16 * i;
        const uint64_t mer = Le64(e);
        if (checkOrder && i > 0 && mer <= Le64(e - 16)) return false;
        const uint64_t first = Le32(e + 8), second = Le32(e + 12);
        const std::string letters = Letters(mer, k);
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
        FUZZ_CHECK(reader.NoEntries() == (size - 1 - 4) / 16);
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
