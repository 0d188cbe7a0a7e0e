#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "seqio/ByteSource.h"
#include "seqio/Compression.h"
#include "seqio/Decompressor.h"
#include "seqio/ReadAhead.h"

namespace CommonCode {

// Buffered text reader over a file or another byte source (bytes in memory), plain or compressed: bytes that
// start with the magic bytes of gzip, bzip2, xz or zstd are decompressed, whatever the name (InputKind
// tells). What comes before the first
// record, a UTF-8 byte-order mark and blank lines, is passed over, so that the text starts with the record.
// Offers line reading, one-character peeking and reading, and block reads that bypass the line buffer. Lines
// end at LF; a CR just before the LF is not part of the line. Not safe for concurrent use.
class FdTextReader {
public:
    static constexpr size_t defaultBufferSize = 64 * 1024;

    // Throws VarnokError naming the file when it cannot be opened or read. bufferSize is at least 16.
    // bytesRead (when given) counts the bytes read from the file, before decompression (FdFile).
    // compressedChunkSize is how many compressed bytes a compressed file is read at a time.
    explicit FdTextReader(const std::string& fileName, size_t bufferSize = defaultBufferSize,
                          std::atomic<int64_t>* bytesRead = nullptr,
                          size_t compressedChunkSize = Decompressor::defaultInputChunkSize);
    // The same over source (not null), whose Name() the messages give as the file's name.
    explicit FdTextReader(std::unique_ptr<ByteSource> source, size_t bufferSize = defaultBufferSize,
                          size_t compressedChunkSize = Decompressor::defaultInputChunkSize);
    FdTextReader(const FdTextReader&) = delete;
    FdTextReader& operator=(const FdTextReader&) = delete;

    // The next line without its line end; false at the end of the file. The view stays valid until the
    // next call on this reader. A last line without LF is still a line; the buffer grows for long lines.
    bool ReadLine(std::string_view& line);
    // The next at most maxLength (> 0) characters of the line being read, from where the last call left it;
    // false at the end of the file. lineEnded tells whether they reach the line's end, which is then
    // consumed (LF, and a CR just before it, are not part of the part). Memory stays bounded however long
    // the line. The view stays valid until the next call on this reader.
    bool ReadLinePart(size_t maxLength, std::string_view& part, bool& lineEnded);
    int Peek(); // the next character (0..255), or -1 at the end of the file
    // The next characters, up to length of them (fewer only at the end of the file), without taking them.
    std::string_view PeekText(size_t length);
    int ReadChar();
    // Reads up to length characters (decompressed) into data; fewer only at the end of the file.
    size_t ReadBlock(char* data, size_t length);
    void Close();
    // From now on the file is read (and decompressed) on a background thread one block ahead.
    void StartReadAhead(size_t blockSize = ReadAhead::defaultBlockSize);

    bool IsCompressed() const { return compression != CompressionKind::none; }
    CompressionKind Kind() const { return compression; }
    // The decompressor's note about ignored bytes at the end of the file (empty when none). Read it after
    // Close, once no read-ahead thread can be writing it.
    const std::string& Warning() const { return decompressor ? decompressor->Warning() : closedWarning; }
    const std::string& FileName() const { return name; }

    // Records taken from this reader so far; the record readers keep it so that a message about a bad
    // record can give its number.
    int64_t recordsRead = 0;

private:
    size_t RawRead(char* data, size_t length);
    bool Fill(); // keeps the unread characters, adds more; false when nothing more could be read
    void SkipLeadingNoise();

    std::string name;
    std::unique_ptr<ByteSource> source;
    CompressionKind compression = CompressionKind::none;
    std::unique_ptr<Decompressor> decompressor; // over source, declared after it: gone before it
    ByteSource* text = nullptr;                 // the decompressor, or source when plain
    std::unique_ptr<ReadAhead> readAhead;       // declared after its sources: stopped before they go
    std::vector<char> buffer;
    size_t start = 0, end = 0; // unread characters are buffer[start, end)
    bool rawEnded = false;
    std::string closedWarning;
};

} // namespace CommonCode
