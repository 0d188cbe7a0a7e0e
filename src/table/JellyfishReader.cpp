/*
 * Reads a k-mer count file in two stages. The constructor parses the length-prefixed JSON header,
 * checks it and sizes one buffer; Read then pulls entries one at a time through NextRecord or
 * NextLine, as the header's format decides. Both refill the same buffer, whose unread part runs
 * from bufferAt to bufferEnd, and both finish in EntryOf, which aligns the k-mer and caps its
 * count. A fault in the header is thrown from construction, one in a record or line from the Read
 * that reaches it.
 */
#include "table/JellyfishReader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <map>

#include "kmer/MerWord.h"
#include "kmer/kMers.h"
#include "platform/BinaryFile.h"
#include "platform/VarnokError.h"

namespace Varnok {

namespace {

constexpr size_t lengthDigits = 9;
// The largest header read: Jellyfish's are a few kB (the hash matrix's columns).
constexpr uint64_t maxHeaderBytes = 64 << 20;
// The records or text read at a time.
constexpr size_t recordBufferBytes = size_t{1} << 18;
// A text line's count: up to 12 digits, as the header's numbers.
constexpr size_t maxCountDigits = 12;

// The top-level members of a JSON object as their raw text (strings without their quotes); nested objects
// and arrays are passed over. False when the text is not an object that ends.
bool TopLevelMembers(const std::string& text, std::map<std::string, std::string>& members) {
    size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string::npos || text[at] != '{') return false;
    // Only text at depth 1 can form a key or a plain value, while strings at greater depth still
    // add to token. So "cmdline":["count","-m"] is stored as count-m, which does no harm to the
    // members looked up later.
    int depth = 0;
    std::string key, token;
    bool inString = false, haveKey = false, readingValue = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (inString) {
            // The character after a backslash is taken as it stands, so an escaped quote does not
            // end the string.
            if (c == '\\' && at + 1 < text.size()) {
                token += text[++at];
            } else if (c == '"') {
                inString = false;
            } else {
                token += c;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            if (depth == 1 && !readingValue) token.clear();
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
            continue;
        }
        // This comes before the depth is lowered, so that the closing brace stores the last
        // member, which has no comma after it.
        if (depth == 1 && (c == ',' || c == '}')) {
            if (haveKey) members[key] = token;
            haveKey = readingValue = false;
            token.clear();
        }
        if (c == '}' || c == ']') {
            // Text after the brace that closes the object is not looked at.
            if (--depth == 0) return true;
            continue;
        }
        if (depth != 1) continue;
        if (c == ':') {
            key = token;
            token.clear();
            haveKey = readingValue = true;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ',') {
            token += c;
        }
    }
    return false;
}

} // namespace

JellyfishReader::JellyfishReader(const std::string& name) : fileName(name), file(name, recordBufferBytes) {
    const uint64_t size = file.Size();
    char digits[lengthDigits];
    if (!file.ReadExact(digits, lengthDigits) || !std::all_of(digits, digits + lengthDigits, ::isdigit))
        throw Fault("not a Jellyfish output (no 9-digit header length at its start)");
    // Nine digits cannot overflow stoull.
    const uint64_t headerBytes = std::stoull(std::string(digits, lengthDigits));
    // The subtraction cannot wrap, since nine bytes have already been read from the file.
    if (headerBytes > maxHeaderBytes || headerBytes > size - lengthDigits)
        throw Fault("header length " + std::to_string(headerBytes) + " does not fit the file");
    std::string header(headerBytes, '\0');
    if (!file.ReadExact(header.data(), headerBytes)) throw Fault("cannot read its header");
    // A header of NULs alone gives npos, and npos + 1 is 0, so the text becomes empty and is
    // refused as not being an object.
    header.resize(header.find_last_not_of('\0') + 1);
    std::map<std::string, std::string> members;
    if (!TopLevelMembers(header, members)) throw Fault("its header is not a JSON object");
    const auto number = [&](const char* member) -> uint64_t {
        const auto found = members.find(member);
        // At most 12 digits are let through, so stoull below neither overflows nor meets an empty
        // string.
        if (found == members.end() || found->second.empty() || found->second.size() > 12 ||
            !std::all_of(found->second.begin(), found->second.end(), ::isdigit))
            throw Fault(std::string("its header has no whole number \"") + member + "\"");
        return std::stoull(found->second);
    };
    const std::string format = members.count("format") ? members["format"] : "";
    if (format != "binary/sorted" && format != "text/sorted")
        throw Fault("format \"" + format + "\" is not read (binary/sorted and text/sorted are)");
    binary = format == "binary/sorted";
    canonical = members.count("canonical") && members["canonical"] == "true";
    const uint64_t keyBits = number("key_len");
    if (keyBits % 2 != 0 || keyBits / 2 < uint64_t(CommonCode::minMerSize) ||
        keyBits / 2 > uint64_t(CommonCode::maxMerSize))
        throw Fault("key_len " + std::to_string(keyBits) + ": count tables hold k-mers of " +
                    std::to_string(CommonCode::minMerSize) + " to " + std::to_string(CommonCode::maxMerSize) +
                    " bases");
    merSize = int32_t(keyBits / 2);
    const uint64_t bodyBytes = size - lengthDigits - headerBytes;
    if (binary) {
        counterBytes = number("counter_len");
        if (counterBytes < 1 || counterBytes > 8) throw Fault("counter_len " + std::to_string(counterBytes));
        // For k = 21, key_len is 42 and the key takes (42 + 7) / 8 = 6 bytes; with a counter_len
        // of 4 a record is 10 bytes.
        keyBytes = (keyBits + 7) / 8;
        recordBytes = keyBytes + counterBytes;
        if (bodyBytes % recordBytes != 0)
            throw Fault(std::to_string(bodyBytes) + " bytes after the header are not whole records of " +
                        std::to_string(recordBytes) + " bytes (truncated?)");
        recordsLeft = bodyBytes / recordBytes;
        // Rounded down to whole records, so no record is ever split between two refills: with
        // 10-byte records, 26214 of them in 262140 bytes.
        buffer.resize(recordBytes * (recordBufferBytes / recordBytes));
    } else {
        buffer.resize(recordBufferBytes);
    }
}

CommonCode::VarnokError JellyfishReader::Fault(const std::string& cause) const {
    return CommonCode::VarnokError(fileName + ": " + cause);
}

ForeignEntry JellyfishReader::EntryOf(CommonCode::LongMer mer, uint64_t count) const {
    // Moves the k-mer's first base to the top of the 128-bit word; for k = 21 the shift is 86.
    // CanonicalOf is given the word in this form.
    mer <<= 128 - 2 * merSize;
    if (canonical) mer = CanonicalOf(mer, merSize);
    return {mer, uint32_t(std::min<uint64_t>(count, CommonCode::maxCount))};
}

bool JellyfishReader::NextRecord(ForeignEntry& entry) {
    if (bufferAt == bufferEnd) {
        if (recordsLeft == 0) return false;
        const uint64_t n = std::min<uint64_t>(recordsLeft, buffer.size() / recordBytes);
        if (!file.ReadExact(buffer.data(), n * recordBytes)) throw Fault("cannot read its records");
        bufferAt = 0;
        bufferEnd = n * recordBytes;
        recordsLeft -= n;
    }
    const uint8_t* record = buffer.data() + bufferAt;
    bufferAt += recordBytes;
    // The mask is built in 128 bits, so the shift stays below the word's width for every k the
    // constructor accepts.
    const CommonCode::LongMer keyMask = (CommonCode::LongMer{1} << (2 * merSize)) - 1; // 2k <= 126
    CommonCode::LongMer key = 0;
    // Little-endian: starting from the last byte puts the most significant one in first.
    for (size_t i = keyBytes; i-- > 0;) key = key << 8 | record[i];
    uint64_t count = 0;
    for (size_t i = counterBytes; i-- > 0;) count = count << 8 | record[keyBytes + i];
    if ((key & ~keyMask) != 0) throw Fault("a key with bits above key_len");
    entry = EntryOf(key, count);
    return true;
}

bool JellyfishReader::NextLine(ForeignEntry& entry) {
    for (;;) {
        const uint8_t* begin = buffer.data() + bufferAt;
        const uint8_t* newline =
            static_cast<const uint8_t*>(std::memchr(begin, '\n', bufferEnd - bufferAt));
        // No newline in the unread bytes: they are the start of a line, to be completed by a
        // refill before it is parsed.
        if (newline == nullptr && !textEnded) {
            // Too long to be "KMER COUNT": the line is damage, and the buffer stays bounded.
            if (bufferEnd - bufferAt > size_t(merSize) + maxCountDigits + 1)
                throw Fault("line " + std::to_string(lineNo + 1) + " is not \"KMER COUNT\" of k = " +
                            std::to_string(merSize));
            // The unfinished line goes to the front to make room behind it. The length check above
            // keeps it short, so the read below never asks for zero bytes, which would look like
            // the end of the file. begin is stale after the move, hence the continue.
            std::memmove(buffer.data(), begin, bufferEnd - bufferAt);
            bufferEnd -= bufferAt;
            bufferAt = 0;
            const size_t got = file.Read(buffer.data() + bufferEnd, buffer.size() - bufferEnd);
            bufferEnd += got;
            textEnded = got == 0;
            continue;
        }
        // A last line without a newline is still parsed, once the file has ended.
        const size_t length = newline != nullptr ? size_t(newline - begin) : bufferEnd - bufferAt;
        if (newline == nullptr && length == 0) return false;
        bufferAt += length + (newline != nullptr ? 1 : 0);
        ++lineNo;
        // Empty lines are skipped but counted, so that line numbers in messages match the file.
        if (length == 0) continue;
        const std::string_view line(reinterpret_cast<const char*>(begin), length);
        const size_t space = line.find(' ');
        CommonCode::LongMer mer = 0;
        // The first space must come right after merSize characters, with at least one character
        // behind it, so countText is not empty when it reaches stoull.
        bool good = space == size_t(merSize) && space + 1 < line.size();
        for (size_t i = 0; good && i < space; ++i) {
            const int8_t code = CommonCode::kMers::baseCodes[static_cast<unsigned char>(line[i])];
            good = code >= 0;
            mer = mer << 2 | CommonCode::LongMer(code < 0 ? 0 : code);
        }
        const std::string_view countText = good ? line.substr(space + 1) : std::string_view();
        // Anything but digits is refused here, including a carriage return before the newline.
        good = good && countText.size() <= maxCountDigits &&
               std::all_of(countText.begin(), countText.end(), ::isdigit);
        if (!good)
            throw Fault("line " + std::to_string(lineNo) + " is not \"KMER COUNT\" of k = " + std::to_string(merSize));
        entry = EntryOf(mer, std::stoull(std::string(countText)));
        return true;
    }
}

size_t JellyfishReader::Read(ForeignEntry* out, size_t max) {
    // Fewer than max entries means that the input has ended.
    size_t n = 0;
    while (n < max && (binary ? NextRecord(out[n]) : NextLine(out[n]))) ++n;
    return n;
}

} // namespace Varnok
