#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "seqio/ByteSource.h"
#include "seqio/Decompressor.h"

namespace CommonCode {

// The codecs a read file may be compressed with and still be read, told apart by the magic bytes at its
// start (never by its name).
enum class CompressionKind { none, gzip, bzip2, xz, zstd };

// Identifies a file's compression from its first bytes and opens the matching Decompressor.
class Compression {
public:
    // Enough of a file's start to tell every kind known here.
    static constexpr size_t magicLength = 9;

    // The codec whose magic bytes begin bytes, or none (also for a start shorter than its magic).
    static CompressionKind Identify(const char* bytes, size_t length);
    static std::string_view Name(CompressionKind kind);
    // A reader of the rest of source for a kind other than none; prefix: the bytes already read from its
    // start. The source's later compressed bytes are read inputChunkSize at a time.
    static std::unique_ptr<Decompressor>
    OpenReader(CompressionKind kind, ByteSource& source, const char* prefix, size_t prefixLength,
               size_t inputChunkSize = Decompressor::defaultInputChunkSize);
    // The name of a compressed or archive format that is not read ("lz4", "zip"...) when bytes begin with its
    // magic, else empty.
    static std::string_view UnreadKind(const char* bytes, size_t length);
    // The window its codec's decoder holds for the file, where the codec says it up front and it can
    // be large (zstd: up to 2 GiB with long-range matching; xz: the dictionary, 64 MiB at `xz -9`, as
    // much of it as the largest block fills); else 0 bytes. Throws VarnokError naming the file when it
    // cannot be opened.
    struct CodecWindow {
        int64_t bytes = 0;
        std::string_view name; // "zstd window", "xz dictionary"
    };
    static CodecWindow WindowOfFile(const std::string& fileName);
    // UnreadKind of the file's first bytes. Throws VarnokError naming the file when it cannot be opened.
    static std::string_view UnreadKindOfFile(const std::string& fileName);
};

} // namespace CommonCode
