/*
 * Writes table entries as text in one of four layouts. Both WriteExpandedMers overloads ask the
 * table whether its entries are long and run WriteRecords with the matching entry type. That
 * template reads entries in batches, drops those whose total is out of range, formats the others
 * into a staging buffer and writes it out whenever the next record might not fit.
 */
#include "table/TextExport.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "kmer/LongMers.h"
#include "kmer/kMers.h"

namespace Varnok {

namespace {

constexpr size_t stagingSize = 65536;
// Longest record: prefix, two 10-digit counts, separator, 63 letters, two line ends, with room to spare.
constexpr size_t maxRecordLength = 192;
constexpr size_t entriesPerRead = 4096;

char* AppendText(char* out, const char* text) {
    const size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

// The largest 64-bit value has 20 digits, so the conversion cannot run out of room. No terminator
// is written; the result is the position after the last digit.
char* AppendNumber(char* out, uint64_t value) {
    return std::to_chars(out, out + 20, value).ptr;
}

} // namespace

namespace {

// These two overloads hide how each entry width stores its k-mer, so that WriteRecords can serve
// both.
void Expand(const CountTableEntry& entry, int32_t merSize, char* out) {
    CommonCode::kMers::ExpandMer(entry.mer, merSize, out);
}

void Expand(const LongCountTableEntry& entry, int32_t merSize, char* out) {
    CommonCode::LongMers::ExpandMer(entry.Mer(), merSize, out);
}

// The records of every entry of the table, Entry its width: CountTableEntry with kMers' k-mer, or
// LongCountTableEntry with LongMers'.
template <class Entry, class Reader>
void WriteRecords(Reader& cbtFile, CommonCode::BinaryWriter& results, TextFormat wantedTextFormat,
                  uint64_t minTotal, uint64_t maxTotal) {
    const int32_t tableMerSize = cbtFile.MerSize();
    std::vector<Entry> entries(entriesPerRead);
    std::vector<char> staging(stagingSize);
    // A record may start only below this mark, 65536 - 192 = 65344 bytes in, which leaves it at
    // least 192 bytes. The check after each record therefore suffices, and nothing is tested while
    // one is being formatted. A longer layout needs a larger maxRecordLength.
    char* const stagingEnd = staging.data() + stagingSize - maxRecordLength;
    char* out = staging.data();
    while (const size_t got = cbtFile.Read(entries.data(), entries.size())) {
        for (size_t e = 0; e < got; ++e) {
            const uint32_t first = entries[e].forward, second = entries[e].reverse;
            // Widened before adding, since two 32-bit counts can exceed 32 bits: 4294967295 + 1
            // would wrap to 0 and fail the range test.
            const uint64_t total = uint64_t{first} + second;
            if (total < minTotal || total > maxTotal) continue;
            char* letters = out;
            // For ACG with counts 5 and 7, the pair layouts write both numbers, forward first, and
            // the summed ones write 12. Expand does not move out, so each case steps over the
            // letters itself.
            switch (wantedTextFormat) {
            case TextFormat::tabPairs:
                Expand(entries[e], tableMerSize, letters);
                out = letters + tableMerSize;
                *out++ = '\t';
                out = AppendNumber(out, first);
                *out++ = '\t';
                out = AppendNumber(out, second);
                *out++ = '\n';
                break;
            case TextFormat::tabSummed:
                Expand(entries[e], tableMerSize, letters);
                out = letters + tableMerSize;
                *out++ = '\t';
                out = AppendNumber(out, total);
                *out++ = '\n';
                break;
            case TextFormat::faPairs:
                out = AppendText(out, TextExport::headerPrefix);
                out = AppendNumber(out, first);
                out = AppendText(out, TextExport::echoSeparator);
                out = AppendNumber(out, second);
                *out++ = '\n';
                Expand(entries[e], tableMerSize, out);
                out += tableMerSize;
                *out++ = '\n';
                break;
            case TextFormat::faSummed:
                out = AppendText(out, TextExport::headerPrefix);
                out = AppendNumber(out, total);
                *out++ = '\n';
                Expand(entries[e], tableMerSize, out);
                out += tableMerSize;
                *out++ = '\n';
                break;
            }
            if (out >= stagingEnd) {
                results.Write(staging.data(), static_cast<size_t>(out - staging.data()));
                out = staging.data();
            }
        }
    }
    // The last records seldom reach the mark and are written here; when no entry passed the range,
    // nothing is written.
    if (out > staging.data()) results.Write(staging.data(), static_cast<size_t>(out - staging.data()));
}

} // namespace

void TextExport::WriteExpandedMers(CountTableReader& cbtFile, CommonCode::BinaryWriter& results,
                                   TextFormat wantedTextFormat, uint64_t minTotal, uint64_t maxTotal) {
    if (cbtFile.LongEntries())
        WriteRecords<LongCountTableEntry>(cbtFile, results, wantedTextFormat, minTotal, maxTotal);
    else
        WriteRecords<CountTableEntry>(cbtFile, results, wantedTextFormat, minTotal, maxTotal);
}

void TextExport::WriteExpandedMers(CompactTableReader& table, CommonCode::BinaryWriter& results,
                                   TextFormat wantedTextFormat, uint64_t minTotal, uint64_t maxTotal) {
    if (table.LongEntries())
        WriteRecords<LongCountTableEntry>(table, results, wantedTextFormat, minTotal, maxTotal);
    else
        WriteRecords<CountTableEntry>(table, results, wantedTextFormat, minTotal, maxTotal);
}

} // namespace Varnok
