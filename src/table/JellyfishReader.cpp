#include "table/JellyfishReader.h"

#include <algorithm>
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

// The top-level members of a JSON object as their raw text (strings without their quotes); nested objects
// and arrays are passed over. False when the text is not an object that ends.
bool TopLevelMembers(const std::string& text, std::map<std::string, std::string>& members) {
    size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string::npos || text[at] != '{') return false;
    int depth = 0;
    std::string key, token;
    bool inString = false, haveKey = false, readingValue = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (inString) {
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
        if (depth == 1 && (c == ',' || c == '}')) {
            if (haveKey) members[key] = token;
            haveKey = readingValue = false;
            token.clear();
        }
        if (c == '}' || c == ']') {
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

JellyfishReader::JellyfishReader(const std::string& name, int64_t memoryBudget) : fileName(name) {
    const auto fail = [&](const std::string& cause) { return CommonCode::VarnokError(fileName + ": " + cause); };
    CommonCode::BinaryReader file(fileName);
    const uint64_t size = file.Size();
    char digits[lengthDigits];
    if (!file.ReadExact(digits, lengthDigits) || !std::all_of(digits, digits + lengthDigits, ::isdigit))
        throw fail("not a Jellyfish output (no 9-digit header length at its start)");
    const uint64_t headerBytes = std::stoull(std::string(digits, lengthDigits));
    if (headerBytes > maxHeaderBytes || headerBytes > size - lengthDigits)
        throw fail("header length " + std::to_string(headerBytes) + " does not fit the file");
    std::string header(headerBytes, '\0');
    if (!file.ReadExact(header.data(), headerBytes)) throw fail("cannot read its header");
    header.resize(header.find_last_not_of('\0') + 1);
    std::map<std::string, std::string> members;
    if (!TopLevelMembers(header, members)) throw fail("its header is not a JSON object");
    const auto number = [&](const char* name) -> uint64_t {
        const auto found = members.find(name);
        if (found == members.end() || found->second.empty() || found->second.size() > 12 ||
            !std::all_of(found->second.begin(), found->second.end(), ::isdigit))
            throw fail(std::string("its header has no whole number \"") + name + "\"");
        return std::stoull(found->second);
    };
    const std::string format = members.count("format") ? members["format"] : "";
    if (format != "binary/sorted" && format != "text/sorted")
        throw fail("format \"" + format + "\" is not read (binary/sorted and text/sorted are)");
    binary = format == "binary/sorted";
    canonical = members.count("canonical") && members["canonical"] == "true";
    const uint64_t keyBits = number("key_len");
    if (keyBits % 2 != 0 || keyBits / 2 < uint64_t(CommonCode::minMerSize) ||
        keyBits / 2 > uint64_t(CommonCode::maxMerSize))
        throw fail("key_len " + std::to_string(keyBits) + ": count tables hold k-mers of " +
                   std::to_string(CommonCode::minMerSize) + " to " + std::to_string(CommonCode::maxMerSize) +
                   " bases");
    merSize = int32_t(keyBits / 2);
    const uint64_t maxEntries = uint64_t(std::max<int64_t>(memoryBudget, 0)) / sizeof(ForeignEntry);
    const auto add = [&](CommonCode::LongMer mer, uint64_t count) {
        if (entries.size() == maxEntries)
            throw fail("its k-mers need more than the memory budget of " + std::to_string(memoryBudget >> 20) +
                       " MiB to be sorted (-mem gives a larger one)");
        mer <<= 128 - 2 * merSize;
        if (canonical) mer = CanonicalOf(mer, merSize);
        entries.push_back({mer, uint32_t(std::min<uint64_t>(count, CommonCode::maxCount))});
    };
    const uint64_t bodyBytes = size - lengthDigits - headerBytes;
    if (binary) {
        const uint64_t counterBytes = number("counter_len");
        if (counterBytes < 1 || counterBytes > 8) throw fail("counter_len " + std::to_string(counterBytes));
        const size_t keyBytes = (keyBits + 7) / 8, recordBytes = keyBytes + counterBytes;
        if (bodyBytes % recordBytes != 0)
            throw fail(std::to_string(bodyBytes) + " bytes after the header are not whole records of " +
                       std::to_string(recordBytes) + " bytes (truncated?)");
        const CommonCode::LongMer keyMask = (CommonCode::LongMer{1} << keyBits) - 1; // keyBits <= 126
        std::vector<uint8_t> buffer(recordBytes * 4096);
        for (uint64_t left = bodyBytes / recordBytes; left > 0;) {
            const uint64_t n = std::min<uint64_t>(left, 4096);
            if (!file.ReadExact(buffer.data(), n * recordBytes)) throw fail("cannot read its records");
            for (uint64_t r = 0; r < n; ++r) {
                const uint8_t* record = buffer.data() + r * recordBytes;
                CommonCode::LongMer key = 0;
                for (size_t i = keyBytes; i-- > 0;) key = key << 8 | record[i];
                uint64_t count = 0;
                for (size_t i = counterBytes; i-- > 0;) count = count << 8 | record[keyBytes + i];
                if ((key & ~keyMask) != 0) throw fail("a key with bits above key_len");
                add(key, count);
            }
            left -= n;
        }
    } else {
        std::string text(bodyBytes, '\0');
        if (!file.ReadExact(text.data(), bodyBytes)) throw fail("cannot read its lines");
        uint64_t lineNo = 0;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            ++lineNo;
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            if (line.empty()) continue;
            const size_t space = line.find(' ');
            CommonCode::LongMer mer = 0;
            bool good = space == size_t(merSize) && space + 1 < line.size();
            for (size_t i = 0; good && i < space; ++i) {
                const int8_t code = CommonCode::kMers::baseCodes[static_cast<unsigned char>(line[i])];
                good = code >= 0;
                mer = mer << 2 | CommonCode::LongMer(code < 0 ? 0 : code);
            }
            const std::string countText = good ? line.substr(space + 1) : "";
            good = good && countText.size() <= 12 && std::all_of(countText.begin(), countText.end(), ::isdigit);
            if (!good) throw fail("line " + std::to_string(lineNo) + " is not \"KMER COUNT\" of k = " +
                                  std::to_string(merSize));
            add(mer, std::stoull(countText));
        }
    }
    ForeignTable::SortAndJoin(entries);
}

size_t JellyfishReader::Read(ForeignEntry* out, size_t max) {
    const size_t n = std::min(max, entries.size() - next);
    std::copy_n(entries.begin() + std::ptrdiff_t(next), n, out);
    next += n;
    return n;
}

} // namespace Varnok
