// Text export of a count table: one entry at a time, lines assembled in a staging buffer.
#include <charconv>
#include <cstring>
#include <vector>

#include "merge/TextExport.h"
#include "kmer/kMers.h"
#include "merge/WriteBuffer.h"
#include "platform/VarnokError.h"

namespace Varnok {

namespace {

// Each full staging buffer goes to results in a single Write, so the per-record work is only
// pointer moves and copies.
constexpr size_t stagingSize = 65536;
// Longest record: prefix, two 10-digit counts, separator, 31 letters, two line ends, with room to spare.
constexpr size_t maxRecordLength = 128;
constexpr size_t entriesPerRead = 4096;

// Returns the new end of the text, so calls chain through out. The terminating zero is not copied,
// and the caller must have made room.
char* AppendText(char* out, const char* text) {
    const size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

char* AppendNumber(char* out, uint64_t value) {
    // Twenty characters hold the largest uint64_t, so to_chars cannot run out of its range here;
    // it adds no terminating zero.
    return std::to_chars(out, out + 20, value).ptr;
}

} // namespace

// Reads the header from the reader's current position, then turns entries into text until a short
// read. It closes cbtFile but leaves results open, so the caller must still flush or close it.
void TextExport::WriteExpandedMers(CommonCode::BinaryReader& cbtFile, CommonCode::BinaryWriter& results,
                                TextFormat wantedTextFormat) {
    int32_t tableMerSize = 0;
    if (!cbtFile.ReadInt32(tableMerSize))
        throw CommonCode::VarnokError(cbtFile.FileName() + ": count table is shorter than its 4-byte header");
    // The length is later used to advance out, so a negative or huge value must be stopped before
    // it can move the pointer outside the staging buffer.
    if (tableMerSize < 1 || tableMerSize > 32)
        throw CommonCode::VarnokError(cbtFile.FileName() + ": count table header holds k-mer length " +
                                      std::to_string(tableMerSize));

    std::vector<uint8_t> entries(entriesPerRead * countTableEntrySize);
    std::vector<char> staging(stagingSize);
    // Every record starts below this mark, at 65536 - 128 = 65408, and so has more than 128 bytes
    // ahead of it. A new format must keep within maxRecordLength.
    char* const stagingEnd = staging.data() + stagingSize - maxRecordLength;
    char* out = staging.data();
    while (true) {
        // Only the last read comes up short; a trailing partial entry is not part of the table.
        const size_t got = cbtFile.Read(entries.data(), entries.size());
        const size_t complete = got / countTableEntrySize;
        for (size_t e = 0; e < complete; ++e) {
            const uint8_t* entry = entries.data() + e * countTableEntrySize;
            uint64_t packedMer;
            uint32_t first, second;
            // The entry is a run of raw bytes, so memcpy avoids any demand on alignment.
            std::memcpy(&packedMer, entry, 8);
            std::memcpy(&first, entry + 8, 4);
            std::memcpy(&second, entry + 12, 4);
            // Widened before adding: 4294967295 + 1 gives 4294967296 here, where 32-bit arithmetic
            // would wrap to 0.
            const uint64_t total = uint64_t{first} + second;
            char* letters = out;
            switch (wantedTextFormat) {
            case TextFormat::tabPairs:
                CommonCode::kMers::ExpandMer(packedMer, tableMerSize, letters);
                out = letters + tableMerSize;
                *out++ = '\t';
                out = AppendNumber(out, first);
                *out++ = '\t';
                out = AppendNumber(out, second);
                *out++ = '\n';
                break;
            case TextFormat::tabSummed:
                CommonCode::kMers::ExpandMer(packedMer, tableMerSize, letters);
                out = letters + tableMerSize;
                *out++ = '\t';
                out = AppendNumber(out, total);
                *out++ = '\n';
                break;
            case TextFormat::faPairs:
                out = AppendText(out, headerPrefix);
                out = AppendNumber(out, first);
                out = AppendText(out, echoSeparator);
                out = AppendNumber(out, second);
                *out++ = '\n';
                CommonCode::kMers::ExpandMer(packedMer, tableMerSize, out);
                out += tableMerSize;
                *out++ = '\n';
                break;
            case TextFormat::faSummed:
                out = AppendText(out, headerPrefix);
                out = AppendNumber(out, total);
                *out++ = '\n';
                CommonCode::kMers::ExpandMer(packedMer, tableMerSize, out);
                out += tableMerSize;
                *out++ = '\n';
                break;
            }
            // Checked after each record, since the next one is written without any bounds test.
            if (out >= stagingEnd) {
                results.Write(staging.data(), static_cast<size_t>(out - staging.data()));
                out = staging.data();
            }
        }
        // A table that exactly fills its last read takes one more pass, which gets 0 bytes and
        // ends here.
        if (got < entries.size()) break;
    }
    if (out > staging.data()) results.Write(staging.data(), static_cast<size_t>(out - staging.data()));
    cbtFile.Close();
}

} // namespace Varnok
