/*
 * Decodes a sectioned binary k-mer file block by block into pending, from which Read copies
 * entries out. The constructor runs through the blocks once to learn whether the k-mers ascend,
 * then calls Open again so that Read starts from the first block. Open replaces the Parser, and
 * with it the file position, the variables and the section state, while merSize survives from the
 * first reading. NextBlock does the decoding for both readings: it passes over sections until one
 * has blocks left, then unpacks a single block.
 */
#include "table/KffReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "kmer/MerWord.h"
#include "platform/VarnokError.h"

namespace Varnok {

// The longest variable name read; KFF's names are a few letters.
constexpr size_t maxNameBytes = 1024;

namespace {

// Bytes of a KFF file read in order through a buffer, each shortfall an error naming the file.
class KffBytes {
public:
    explicit KffBytes(const std::string& fileName) : file(fileName), size(file.Size()) {}

    const std::string& FileName() const { return file.FileName(); }
    uint64_t Position() const { return position; }
    uint64_t Size() const { return size; }
    CommonCode::VarnokError Fault(const std::string& cause) const {
        return CommonCode::VarnokError(FileName() + ": " + cause + " (at byte " + std::to_string(position) + ")");
    }
    void Take(void* out, size_t length) {
        // Checking against what is left before reading keeps position at or below size, so size -
        // position never wraps here or in the callers.
        if (length > size - position || file.Read(out, length) != length) throw Fault("ends inside a section");
        position += length;
    }
    uint64_t BigEndian(size_t bytes) {
        // Room for 8 bytes, the most a caller may ask for.
        uint8_t raw[8];
        Take(raw, bytes);
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) value = value << 8 | raw[i];
        return value;
    }
    uint8_t Byte() { return uint8_t(BigEndian(1)); }

private:
    CommonCode::BinaryReader file;
    uint64_t size;
    uint64_t position = 0;
};

// The fewest whole bytes that hold value.
size_t BytesFor(uint64_t value) {
    // 255 needs 1 byte and 256 needs 2. The loop stops at 8, before a shift by the full 64 bits.
    size_t bytes = 1;
    while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
    return bytes;
}

// The bases of packed (bases of 2 bits, four a byte, padding in the high bits of the first byte), each
// mapped through code, appended to out.
void Unpack(const std::vector<uint8_t>& packed, uint64_t noBases, const std::array<uint8_t, 4>& code,
            std::vector<uint8_t>& out) {
    // Five bases take 2 bytes with room for 8, so padding is 3 and the first base sits in the
    // lowest two bits of the first byte.
    const uint64_t padding = packed.size() * 4 - noBases;
    for (uint64_t i = 0; i < noBases; ++i) {
        const uint64_t at = padding + i;
        out.push_back(code[(packed[at / 4] >> (6 - 2 * (at % 4))) & 3]);
    }
}

} // namespace


// The file's state between two blocks: where it is read, the variables in force, the section being read.
struct KffReader::Parser {
    explicit Parser(const std::string& fileName) : in(fileName) {}
    KffBytes in;
    std::array<uint8_t, 4> code{}; // file code -> A=0 C=1 G=2 T=3
    std::map<std::string, uint64_t> values;
    char sectionType = 0;
    uint64_t blocksLeft = 0;
    uint64_t k = 0, max = 0, dataSize = 0, m = 0;
    size_t countBytes = 0, positionBytes = 0;
    std::array<uint8_t, 256> byteCode{}; // a packed byte's four file codes, each taken into ours
    std::vector<uint8_t> minimizer, packed, bases, counts;
    bool ended = false;

    uint64_t Value(const char* variable) const {
        const auto found = values.find(variable);
        if (found == values.end()) throw in.Fault(std::string("a section before the variable ") + variable);
        return found->second;
    }
};

KffReader::KffReader(const std::string& name) : fileName(name) {
    // The first reading ends at the first k-mer out of order; the file is then read again from its start.
    Open();
    bool any = false;
    CommonCode::LongMer last = 0;
    while (ascending && NextBlock())
        for (const ForeignEntry& entry : pending) {
            // An equal k-mer clears the flag as well, so a file that repeats one does not count as
            // in order.
            if (any && entry.mer <= last) ascending = false;
            last = entry.mer;
            any = true;
        }
    // merSize is set by a section, or at the end of the file from the variable k, so a table
    // without k-mers is accepted as long as it names a usable k.
    if (merSize == 0) throw parser->in.Fault("no k-mers and no k in range");
    Open();
}

KffReader::~KffReader() = default;

void KffReader::Open() {
    // A new Parser reopens the file and forgets the variables of an earlier reading.
    parser = std::make_unique<Parser>(fileName);
    pending.clear();
    pendingNext = 0;
    KffBytes& in = parser->in;
    char magic[3];
    in.Take(magic, 3);
    if (std::memcmp(magic, "KFF", 3) != 0) throw in.Fault("not a KFF file (it does not begin with KFF)");
    const uint8_t major = in.Byte();
    in.Byte(); // minor: 1.x readers read every 1.x file
    if (major != 1) throw in.Fault("KFF version " + std::to_string(major) + ".x is not read (1.x is)");
    const uint8_t encoding = in.Byte();
    uint8_t seen = 0;
    // Builds the inverse of the encoding byte. For 0x1E the codes of A, C, G and T are 0, 1, 3 and
    // 2, so code[3] becomes 2 (G) and code[2] becomes 3 (T). seen reaches 0xF only when all four
    // codes differ.
    for (uint8_t base = 0; base < 4; ++base) {
        const uint8_t fileCode = (encoding >> (6 - 2 * base)) & 3;
        parser->code[fileCode] = base;
        seen |= uint8_t(1 << fileCode);
    }
    if (seen != 0xF) throw in.Fault("encoding byte " + std::to_string(encoding) + " gives two bases one code");
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint8_t ours = 0;
        for (int shift = 6; shift >= 0; shift -= 2) ours = uint8_t(ours << 2 | parser->code[(byte >> shift) & 3]);
        parser->byteCode[byte] = ours;
    }
    in.Byte(); // unique flag: k-mers given twice are summed either way
    canonical = in.Byte() != 0;
    const uint64_t freeBytes = in.BigEndian(4);
    for (uint64_t i = 0; i < freeBytes; ++i) in.Byte();
}

bool KffReader::NextBlock() {
    Parser& p = *parser;
    KffBytes& in = p.in;
    pending.clear();
    pendingNext = 0;
    // A loop and not a single step, because variable and index sections, and sections of zero
    // blocks, yield nothing.
    while (p.blocksLeft == 0) {
        if (p.ended) return false;
        // No section fits in three bytes, so exactly three left must be the closing marker.
        if (in.Size() - in.Position() == 3) {
            char magic[3];
            in.Take(magic, 3);
            if (std::memcmp(magic, "KFF", 3) != 0) throw in.Fault("does not end with KFF");
            p.ended = true;
            if (merSize == 0) {
                const auto k = p.values.find("k");
                if (k != p.values.end() && k->second >= uint64_t(CommonCode::minMerSize) &&
                    k->second <= uint64_t(CommonCode::maxMerSize))
                    merSize = int32_t(k->second);
            }
            return false;
        }
        if (in.Size() - in.Position() < 3) throw in.Fault("truncated: it does not end with KFF");
        const char type = char(in.Byte());
        if (type == 'v') {
            const uint64_t n = in.BigEndian(8);
            for (uint64_t i = 0; i < n; ++i) {
                std::string variable;
                for (char c; (c = char(in.Byte())) != '\0';) {
                    if (variable.size() == maxNameBytes) throw in.Fault("a variable name without its end");
                    variable += c;
                }
                // A later value replaces the earlier one and applies to the sections that follow.
                p.values[variable] = in.BigEndian(8);
            }
        } else if (type == 'r' || type == 'm') {
            p.k = p.Value("k");
            p.max = p.Value("max");
            p.dataSize = p.Value("data_size");
            if (p.k < uint64_t(CommonCode::minMerSize) || p.k > uint64_t(CommonCode::maxMerSize))
                throw in.Fault("k = " + std::to_string(p.k) + ": count tables hold k-mers of " +
                               std::to_string(CommonCode::minMerSize) + " to " +
                               std::to_string(CommonCode::maxMerSize) + " bases");
            // One table has one k. As merSize is kept between the two readings, the second is held
            // to it too.
            if (merSize != 0 && int32_t(p.k) != merSize)
                throw in.Fault("sections of k = " + std::to_string(merSize) + " and " + std::to_string(p.k));
            merSize = int32_t(p.k);
            // The bound on max, with those on k and data_size, keeps the size sums and products
            // below from overflowing 64 bits.
            if (p.max == 0 || p.max > (uint64_t{1} << 32)) throw in.Fault("max = " + std::to_string(p.max));
            if (p.dataSize > 8) throw in.Fault("data_size = " + std::to_string(p.dataSize) + " (up to 8 is read)");
            // With m at 0 for an 'r' section, the expression noBases - m below serves both section
            // types.
            p.m = 0;
            p.minimizer.clear();
            if (type == 'm') {
                p.m = p.Value("m");
                if (p.m == 0 || p.m > p.k)
                    throw in.Fault("m = " + std::to_string(p.m) + " with k = " + std::to_string(p.k));
                p.packed.resize((p.m + 3) / 4);
                in.Take(p.packed.data(), p.packed.size());
                Unpack(p.packed, p.m, p.code, p.minimizer);
            }
            p.sectionType = type;
            p.blocksLeft = in.BigEndian(8);
            p.countBytes = p.max == 1 ? 0 : BytesFor(p.max);
            // Sized by the largest possible block, not the current one: with max = 255 and k = 31
            // the k-mer number takes 1 byte, but the position takes 2, as 285 does not fit in one.
            p.positionBytes = BytesFor(p.max + p.k - 1);
        } else if (type == 'i') {
            const uint64_t n = in.BigEndian(8);
            for (uint64_t i = 0; i < n; ++i) in.BigEndian(1), in.BigEndian(8);
            in.BigEndian(8);
        } else {
            throw in.Fault("unknown section type " + std::to_string(uint8_t(type)));
        }
    }
    --p.blocksLeft;
    const uint64_t n = p.countBytes == 0 ? 1 : in.BigEndian(p.countBytes);
    if (n == 0 || n > p.max)
        throw in.Fault("a block of " + std::to_string(n) + " k-mers where max is " + std::to_string(p.max));
    const uint64_t noBases = n + p.k - 1;
    uint64_t position = 0;
    if (p.sectionType == 'm') {
        position = in.BigEndian(p.positionBytes);
        // m is at most k and noBases at least k, so the difference cannot wrap.
        if (position > noBases - p.m) throw in.Fault("a minimizer position outside its block");
    }
    // A block longer than what is left of the file is a fault found before its bytes are held.
    if ((noBases - p.m + 3) / 4 + n * p.dataSize > in.Size() - in.Position())
        throw in.Fault("a block of " + std::to_string(n) + " k-mers past the end of the file");
    p.packed.resize((noBases - p.m + 3) / 4);
    in.Take(p.packed.data(), p.packed.size());
    p.counts.resize(n * p.dataSize);
    in.Take(p.counts.data(), p.counts.size());
    const int32_t k = int32_t(p.k);
    const CommonCode::LongMer merMask = (CommonCode::LongMer{1} << (2 * k)) - 1; // 2k <= 126
    // Appends the block's k-mer number i with its own count: left-aligned first, then made
    // canonical if the file is, and the count capped.
    const auto add = [&](CommonCode::LongMer rightAligned, uint64_t i) {
        // Without count bytes the loop below does nothing and the count stays 1.
        uint64_t count = p.dataSize == 0 ? 1 : 0;
        for (size_t b = 0; b < p.dataSize; ++b) count = count << 8 | p.counts[i * p.dataSize + b];
        CommonCode::LongMer mer = rightAligned << (128 - 2 * k);
        if (canonical) mer = CanonicalOf(mer, k);
        pending.push_back({mer, uint32_t(std::min<uint64_t>(count, CommonCode::maxCount))});
    };
    // Sixteen bytes fill the 128-bit word exactly; longer sequences, and those with a minimizer to
    // put back, take the base-by-base way below.
    if (p.sectionType == 'r' && p.packed.size() <= 16) {
        // The whole sequence in one word, its bytes' codes taken into ours a byte at a time; the padding
        // lies above every k-mer's bits.
        CommonCode::LongMer sequence = 0;
        for (const uint8_t byte : p.packed) sequence = sequence << 8 | p.byteCode[byte];
        // The first k-mer lies highest. With k = 3 and n = 2 there are 4 bases, so the shifts are
        // 2 and then 0.
        for (uint64_t i = 0; i < n; ++i) add((sequence >> (2 * (noBases - p.k - i))) & merMask, i);
        return true;
    }
    p.bases.clear();
    Unpack(p.packed, noBases - p.m, p.code, p.bases);
    if (p.sectionType == 'm')
        p.bases.insert(p.bases.begin() + std::ptrdiff_t(position), p.minimizer.begin(), p.minimizer.end());
    CommonCode::LongMer mer = 0;
    for (uint64_t j = 0; j < noBases; ++j) {
        // The mask drops the base that leaves the window, so each step costs one shift whatever k
        // is.
        mer = (mer << 2 | p.bases[j]) & merMask;
        // The first k - 1 bases only fill the window; with k = 3, j = 2 completes k-mer 0.
        if (j + 1 >= p.k) add(mer, j + 1 - p.k);
    }
    return true;
}

size_t KffReader::Read(ForeignEntry* out, size_t max) {
    size_t n = 0;
    while (n < max) {
        // A block that NextBlock accepts holds at least one k-mer, so each pass makes progress.
        if (pendingNext == pending.size() && !NextBlock()) break;
        const size_t take = std::min(max - n, pending.size() - pendingNext);
        std::copy_n(pending.begin() + std::ptrdiff_t(pendingNext), take, out + n);
        // A block larger than the room in out is carried over, and the next call goes on from
        // here.
        pendingNext += take;
        n += take;
    }
    return n;
}

} // namespace Varnok
