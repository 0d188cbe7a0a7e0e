#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "seqio/FdFile.h"
#include "seqio/GzipReader.h"
#include "seqio/ReadAhead.h"

namespace CommonCode {

// Buffered text reader over a file, gzip or plain: a file whose first two bytes are the gzip magic (1f 8b)
// is decompressed, whatever its name (InputKind tells). What comes before the first record, a UTF-8
// byte-order mark and blank lines, is passed over, so that the text starts with the record. Offers line
// reading, one-character peeking and reading, and block reads that bypass the line buffer. Lines end at LF; a
// CR just before the LF is not part of the line. Not safe for concurrent use.
class FdTextReader {
public:
    static constexpr size_t defaultBufferSize = 64 * 1024;

    // Throws VarnokError naming the file when it cannot be opened or read. bufferSize is at least 16;
    // gzipInputSize is how many compressed bytes a gzip file is read at a time.
    explicit FdTextReader(const std::string& fileName, size_t bufferSize = defaultBufferSize,
                          size_t gzipInputSize = GzipReader::defaultInputChunkSize);
    FdTextReader(const FdTextReader&) = delete;
    FdTextReader& operator=(const FdTextReader&) = delete;

    // The next line without its line end; false at the end of the file. The view stays valid until the
    // next call on this reader. A last line without LF is still a line; the buffer grows for long lines.
    bool ReadLine(std::string_view& line);
    int Peek(); // the next character (0..255), or -1 at the end of the file
    // The next characters, up to length of them (fewer only at the end of the file), without taking them.
    std::string_view PeekText(size_t length);
    int ReadChar();
    // Reads up to length characters (decompressed) into data; fewer only at the end of the file.
    size_t ReadBlock(char* data, size_t length);
    void Close();
    // From now on the file is read (and decompressed) on a background thread one block ahead.
    void StartReadAhead(size_t blockSize = ReadAhead::defaultBlockSize);

    bool IsGzip() const { return gzip != nullptr; }
    const std::string& FileName() const { return file.FileName(); }

    // Records taken from this reader so far; the record readers keep it so that a message about a bad
    // record can give its number.
    int64_t recordsRead = 0;

private:
    size_t RawRead(char* data, size_t length);
    bool Fill(); // keeps the unread characters, adds more; false when nothing more could be read
    void SkipLeadingNoise();

    FdFile file;
    std::unique_ptr<GzipReader> gzip;
    std::unique_ptr<ReadAhead> readAhead; // declared after its sources: stopped before they go
    std::vector<char> buffer;
    size_t start = 0, end = 0; // unread characters are buffer[start, end)
    bool rawEnded = false;
};

} // namespace CommonCode
