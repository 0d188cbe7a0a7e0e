/*
 * Recognises compression formats by a file's first bytes and opens the decompressor that fits.
 * Identify makes the choice for the readable formats, and WindowOfFile builds on it to ask the
 * zstd or xz reader how much memory the file's window takes. Formats that are recognised but not
 * decompressed are kept apart in a table, which UnreadKind searches.
 */
#include "seqio/Compression.h"

#include <algorithm>
#include <cstring>

#include "seqio/Bzip2Reader.h"
#include "seqio/FdFile.h"
#include "seqio/GzipReader.h"
#include "seqio/XzReader.h"
#include "seqio/ZstdReader.h"

namespace CommonCode {

namespace {

// The magics are written as sv literals because some contain zero bytes: converted from a plain C
// string, "\x5d\x00\x00" would shrink to its first byte and match any text starting with "]".
struct Magic {
    std::string_view bytes;
    std::string_view name;
};

// The length is tested first, so a start shorter than the magic is no match and memcmp stays
// within the bytes given.
bool StartsWith(const char* bytes, size_t length, std::string_view magic) {
    return length >= magic.size() && std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

using namespace std::string_view_literals;

// Formats users meet that are not decompressed here; none of them can begin a FASTA or FASTQ text.
constexpr Magic unreadKinds[] = {
    {"\x04\x22\x4d\x18"sv, "lz4"},
    {"\x02\x21\x4c\x18"sv, "lz4 (legacy)"},
    {"LZIP"sv, "lzip"},
    {"\x1f\x9d"sv, "compress (.Z)"},
    {"\x1f\x1e"sv, "pack (.z)"},
    {"\x89LZO\x00\r\n\x1a\n"sv, "lzop"},
    {"\x5d\x00\x00"sv, "lzma (legacy .lzma)"},
    {"PK\x03\x04"sv, "zip"},
    {"7z\xbc\xaf\x27\x1c"sv, "7-zip"},
    {"Rar!\x1a\x07"sv, "rar"},
};

} // namespace

CompressionKind Compression::Identify(const char* bytes, size_t length) {
    if (StartsWith(bytes, length, "\x1f\x8b"sv)) return CompressionKind::gzip;
    if (StartsWith(bytes, length, "BZh"sv) && length >= 4 && bytes[3] >= '1' && bytes[3] <= '9')
        return CompressionKind::bzip2;
    // The literal is split after \xfd because the 7 is itself a hex digit and would be read as
    // part of the escape.
    if (StartsWith(bytes, length,
                   "\xfd"
                   "7zXZ\x00"sv))
        return CompressionKind::xz;
    if (StartsWith(bytes, length, "\x28\xb5\x2f\xfd"sv)) return CompressionKind::zstd;
    // A skippable frame (magic 0x184D2A50 to 0x184D2A5F, little-endian) may come before the first zstd
    // frame, as parallel compressors write.
    if (length >= 4 && (static_cast<unsigned char>(bytes[0]) & 0xf0) == 0x50 &&
        StartsWith(bytes + 1, length - 1, "\x2a\x4d\x18"sv))
        return CompressionKind::zstd;
    return CompressionKind::none;
}

std::string_view Compression::Name(CompressionKind kind) {
    switch (kind) {
    case CompressionKind::gzip:
        return "gzip";
    case CompressionKind::bzip2:
        return "bzip2";
    case CompressionKind::xz:
        return "xz";
    case CompressionKind::zstd:
        return "zstd";
    case CompressionKind::none:
        break;
    }
    return "none";
}

// Returns null for none, so callers must deal with uncompressed input themselves. The reader goes
// on using source after this call, so source must outlive it.
std::unique_ptr<Decompressor> Compression::OpenReader(CompressionKind kind, ByteSource& source,
                                                      const char* prefix, size_t prefixLength,
                                                      size_t inputChunkSize) {
    switch (kind) {
    case CompressionKind::gzip:
        return std::make_unique<GzipReader>(source, prefix, prefixLength, inputChunkSize);
    case CompressionKind::bzip2:
        return std::make_unique<Bzip2Reader>(source, prefix, prefixLength, inputChunkSize);
    case CompressionKind::xz:
        return std::make_unique<XzReader>(source, prefix, prefixLength, inputChunkSize);
    case CompressionKind::zstd:
        return std::make_unique<ZstdReader>(source, prefix, prefixLength, inputChunkSize);
    case CompressionKind::none:
        break;
    }
    return nullptr;
}

// The first matching entry wins. An empty result also covers a start too short to hold the whole
// magic.
std::string_view Compression::UnreadKind(const char* bytes, size_t length) {
    for (const Magic& magic : unreadKinds)
        if (StartsWith(bytes, length, magic.bytes)) return magic.name;
    return {};
}

Compression::CodecWindow Compression::WindowOfFile(const std::string& fileName) {
    FdFile file(fileName);
    char start[12 + 1024]; // a zstd frame header at its largest (18 bytes); an xz stream and block header
    // A short file fills only part of the array, so length, not the array's size, is what the
    // calls below are given.
    const size_t length = file.Read(start, sizeof start);
    switch (Identify(start, length)) {
    case CompressionKind::zstd:
        return {ZstdReader::WindowBytes(start, length), "zstd window"};
    case CompressionKind::xz: {
        const int64_t dictionary = XzReader::DictionaryBytes(start, length);
        // -1 stands for an unknown block size, as for a stream, which is not looked up by path.
        // The dictionary size then counts in full. With a 64 MiB dictionary, a largest block of 10
        // MiB gives 10 MiB, while -1 gives 64 MiB; without the sign test, min would return -1.
        const int64_t largestBlock =
            FdFile::IsStream(fileName) ? -1 : XzReader::LargestBlockBytes(FdFile::SystemPath(fileName));
        return {largestBlock >= 0 ? std::min(dictionary, largestBlock) : dictionary, "xz dictionary"};
    }
    // Gzip, bzip2 and uncompressed files report 0 bytes and an empty name.
    default:
        return {};
    }
}

std::string_view Compression::UnreadKindOfFile(const std::string& fileName) {
    FdFile file(fileName);
    // magicLength equals the longest entry in the table, the 9 bytes of lzop. A longer magic added
    // there could not match here unless magicLength grows with it.
    char start[magicLength];
    const size_t length = file.Read(start, sizeof start);
    return UnreadKind(start, length);
}

} // namespace CommonCode
