/*
 * Turns a byte source, plain or compressed, into text handed out as lines, parts of lines,
 * characters or blocks. The text not yet consumed lies in buffer from start to end: the methods
 * take it at start, and Fill adds more at end through RawRead. The views handed out point into
 * buffer, so they hold only until a later call refills it.
 */
#include "seqio/FdTextReader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "seqio/FdFile.h"
#include "seqio/InputKind.h"

namespace CommonCode {

FdTextReader::FdTextReader(const std::string& fileName, size_t bufferSize, std::atomic<int64_t>* bytesRead,
                           size_t compressedChunkSize)
    : FdTextReader(std::make_unique<FdFile>(fileName, bytesRead), bufferSize, compressedChunkSize) {}

// The first read serves both to identify the compression and, for a plain source, as the first
// text. The minimum size keeps the doubling in Fill from starting at zero.
FdTextReader::FdTextReader(std::unique_ptr<ByteSource> byteSource, size_t bufferSize,
                           size_t compressedChunkSize)
    : name(byteSource->Name()), source(std::move(byteSource)), text(source.get()),
      buffer(std::max<size_t>(bufferSize, 16)) {
    end = source->Read(buffer.data(), buffer.size());
    rawEnded = end < buffer.size();
    compression = Compression::Identify(buffer.data(), end);
    if (compression != CompressionKind::none) {
        decompressor = Compression::OpenReader(compression, *source, buffer.data(), end, compressedChunkSize);
        text = decompressor.get();
        // The compressed bytes went to the decompressor as its prefix, so they are dropped here.
        // rawEnded spoke of the compressed source: a small file may be read whole while none of
        // its text is out yet.
        end = 0;
        rawEnded = false;
    }
    SkipLeadingNoise();
}

void FdTextReader::SkipLeadingNoise() {
    bool atTextStart = true;
    for (;;) {
        bool complete = true;
        const std::string_view rest(buffer.data() + start, end - start);
        size_t noise = InputKind::LeadingNoise(rest, complete);
        // A byte-order mark counts only at the very start of the text: once noise has been passed over, only
        // blank characters are, wherever the buffer happened to end.
        if (!atTextStart) {
            // When only blanks are left, npos is cut to the whole rest and complete stays false,
            // so the loop fills and looks again.
            noise = std::min(rest.find_first_not_of(" \t\r\n"), rest.size());
            complete = noise < rest.size();
        }
        start += noise;
        atTextStart = atTextStart && noise == 0;
        if (complete || !Fill()) return;
    }
}

size_t FdTextReader::RawRead(char* data, size_t length) {
    if (rawEnded) return 0;
    size_t n = readAhead ? readAhead->Read(data, length) : text->Read(data, length);
    // A short read means the end, and the flag keeps text from being read again.
    if (n < length) rawEnded = true;
    return n;
}

bool FdTextReader::Fill() {
    if (rawEnded) return false;
    // Unread text moves to the front first, so the buffer doubles only when that text fills it
    // entirely, as with a line longer than the buffer. Offsets counted from start, such as
    // scanned, stay valid.
    if (start > 0) {
        std::memmove(buffer.data(), buffer.data() + start, end - start);
        end -= start;
        start = 0;
    }
    if (end == buffer.size()) buffer.resize(buffer.size() * 2);
    size_t n = RawRead(buffer.data() + end, buffer.size() - end);
    end += n;
    return n > 0;
}

bool FdTextReader::ReadLine(std::string_view& line) {
    size_t scanned = 0; // characters from start already known to hold no LF
    for (;;) {
        const char* lf = static_cast<const char*>(
            std::memchr(buffer.data() + start + scanned, '\n', end - start - scanned));
        if (lf != nullptr) {
            size_t length = static_cast<size_t>(lf - (buffer.data() + start));
            line = std::string_view(buffer.data() + start, length);
            start += length + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            return true;
        }
        scanned = end - start;
        if (!Fill()) break;
    }
    // Text ending in LF gives no extra empty line; a last line without LF is still returned below.
    if (start == end) return false;
    line = std::string_view(buffer.data() + start, end - start);
    start = end;
    if (line.back() == '\r') line.remove_suffix(1);
    return true;
}

// With maxLength 4, "ACGTAC" comes as "ACGT" and then "AC" with lineEnded true. "ACGT" before CR
// LF comes as "ACGT" and then an empty part that ends the line.
bool FdTextReader::ReadLinePart(size_t maxLength, std::string_view& part, bool& lineEnded) {
    // One character beyond maxLength is looked at, so that a CR ending the part is known to end the line
    // or not.
    const size_t window = maxLength + 1;
    size_t scanned = 0;
    for (;;) {
        const size_t look = std::min(end - start, window);
        const char* lf =
            static_cast<const char*>(std::memchr(buffer.data() + start + scanned, '\n', look - scanned));
        if (lf != nullptr) {
            size_t length = static_cast<size_t>(lf - (buffer.data() + start));
            part = std::string_view(buffer.data() + start, length);
            start += length + 1;
            if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
            lineEnded = true;
            return true;
        }
        scanned = look;
        if (look == window) break;
        if (!Fill()) {
            if (start == end) return false;
            part = std::string_view(buffer.data() + start, end - start);
            start = end;
            if (part.back() == '\r') part.remove_suffix(1);
            lineEnded = true;
            return true;
        }
    }
    part = std::string_view(buffer.data() + start, maxLength);
    start += maxLength;
    lineEnded = false;
    return true;
}

int FdTextReader::Peek() {
    if (start == end && !Fill()) return -1;
    // The cast keeps a byte of 0xFF at 255, apart from the -1 that marks the end.
    return static_cast<unsigned char>(buffer[start]);
}

std::string_view FdTextReader::PeekText(size_t length) {
    while (end - start < length && Fill()) {
    }
    return {buffer.data() + start, std::min(length, end - start)};
}

int FdTextReader::ReadChar() {
    int c = Peek();
    if (c >= 0) ++start;
    return c;
}

size_t FdTextReader::ReadBlock(char* data, size_t length) {
    size_t buffered = std::min(length, end - start);
    std::memcpy(data, buffer.data() + start, buffered);
    start += buffered;
    // The rest bypasses buffer: for 10 bytes with 4 buffered, 6 are read straight into data.
    return buffered + RawRead(data + buffered, length - buffered);
}

void FdTextReader::StartReadAhead(size_t blockSize) {
    // Text already in buffer is still consumed first; from here on RawRead takes new bytes from
    // readAhead alone.
    if (readAhead || rawEnded) return;
    readAhead = std::make_unique<ReadAhead>(
        [this](char* data, size_t length) { return text->Read(data, length); }, blockSize);
}

void FdTextReader::Close() {
    // The order matters: the read-ahead's callback reads through text, the warning must be copied
    // while the decompressor exists, and the decompressor refers to source. Setting rawEnded makes
    // later reads report the end without touching the null text.
    readAhead.reset();
    if (decompressor) closedWarning = decompressor->Warning();
    text = nullptr;
    decompressor.reset();
    source.reset();
    rawEnded = true;
    start = end = 0;
}

} // namespace CommonCode
