// The gzip path under the text reader, small buffers so that members, headers and blocks cross the ends of
// the compressed input chunks and of the read-ahead blocks, against zlib's own inflate of the same bytes.
// Input: the file's bytes (a file without a codec's magic is read as it is; one with another codec's magic is
// passed over). The text reader passes over a byte-order mark and blank characters at the start of the text,
// and so does the reference.
// Properties: a file of whole members (with zero bytes padding the end) decompresses to exactly what zlib
// gives; a truncated or corrupt one throws VarnokError naming the file after delivering a prefix of what
// zlib gives (for a corrupt one, up to where zlib stopped: the inflater may find the fault later), unless
// its fault is bytes after whole members, which may also be passed over (ending with what the whole members
// give). Afterwards the reader delivers nothing more.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <zlib.h>

#include "FuzzScratch.h"
#include "platform/VarnokError.h"
#include "seqio/Compression.h"
#include "seqio/FdTextReader.h"
#include "seqio/MemorySource.h"

namespace {

struct Inflated {
    std::string bytes;              // everything zlib decompressed, up to the fault
    size_t wholeMembersEnd = 0;     // length of bytes that whole members gave
    bool valid = false;             // whole members, then nothing or zero bytes
    bool faultAfterMembers = false; // the fault is bytes after at least one whole member (and zero bytes)
    bool corrupt = false;           // zlib found the data wrong, not just ended
};

Inflated Inflate(std::string_view input) {
    Inflated result;
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) std::abort();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    char out[4096];
    bool memberStart = true;
    bool anyMember = false;
    for (;;) {
        if (memberStart) {
            while (z.avail_in > 0 && *z.next_in == 0) {
                ++z.next_in;
                --z.avail_in;
            }
            if (z.avail_in == 0 && anyMember) {
                result.valid = true;
                break;
            }
        }
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t produced = sizeof out - z.avail_out;
        result.bytes.append(out, produced);
        if (rc == Z_STREAM_END) {
            result.wholeMembersEnd = result.bytes.size();
            anyMember = true;
            memberStart = true;
            inflateReset(&z);
            continue;
        }
        if (rc == Z_OK && produced > 0) {
            memberStart = false;
            continue;
        }
        if (rc == Z_OK && z.avail_in > 0) {
            memberStart = false;
            continue;
        }
        // The input ended inside a member, or the member is corrupt.
        result.faultAfterMembers = anyMember && memberStart;
        result.corrupt = rc != Z_OK && rc != Z_BUF_ERROR;
        break;
    }
    inflateEnd(&z);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string name = "file"; // what the reader's messages call the bytes
    const CommonCode::CompressionKind kind =
        CommonCode::Compression::Identify(reinterpret_cast<const char*>(data), size);
    // Another codec's magic bytes: decompressed by that codec, which zlib is no reference for.
    if (kind != CommonCode::CompressionKind::none && kind != CommonCode::CompressionKind::gzip) return 0;
    const bool isGzip = kind == CommonCode::CompressionKind::gzip;
    Inflated expected = isGzip ? Inflate(input) : Inflated{std::string(input), size, true, false};
    // The reader starts its text after a byte-order mark and blank characters.
    const size_t noise = expected.bytes.size() - FuzzSupport::WithoutLeadingNoise(expected.bytes).size();
    expected.bytes.erase(0, noise);
    expected.wholeMembersEnd -= std::min(noise, expected.wholeMembersEnd);

    for (const bool readAhead : {false, true}) {
        const size_t chunk = 1 + size % 29;
        std::string got;
        bool threw = false;
        try {
            CommonCode::FdTextReader reader(
                std::make_unique<CommonCode::MemorySource>(name, std::string(input)), 16, chunk);
            if (readAhead) reader.StartReadAhead(1 + size % 37);
            char block[23];
            for (;;) {
                const size_t n = reader.ReadBlock(block, sizeof block);
                FUZZ_CHECK(n <= sizeof block);
                got.append(block, n);
                FUZZ_CHECK(expected.corrupt || got.size() <= expected.bytes.size());
                if (n < sizeof block) break;
            }
            FUZZ_CHECK(reader.ReadBlock(block, sizeof block) == 0);
        } catch (const CommonCode::VarnokError& error) {
            threw = true;
            FUZZ_CHECK(std::string_view(error.what()).starts_with(name + ": "));
        }
        if (expected.valid) {
            FUZZ_CHECK(!threw);
            FUZZ_CHECK(got == expected.bytes);
        } else if (threw && expected.corrupt) {
            // ISA-L's inflater may find the fault later than zlib's, after bytes zlib never gave.
            const size_t common = std::min(got.size(), expected.bytes.size());
            FUZZ_CHECK(expected.bytes.compare(0, common, got, 0, common) == 0);
        } else if (threw) {
            FUZZ_CHECK(expected.bytes.compare(0, got.size(), got) == 0);
        } else {
            FUZZ_CHECK(expected.faultAfterMembers);
            FUZZ_CHECK(got == expected.bytes.substr(0, expected.wholeMembersEnd));
        }
    }
    return 0;
}
