#include "table/KffReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "kmer/MerWord.h"
#include "platform/VarnokError.h"

namespace Varnok {

namespace {

// The longest variable name read; KFF's names are a few letters.
constexpr size_t maxNameBytes = 1024;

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
        if (length > size - position || file.Read(out, length) != length) throw Fault("ends inside a section");
        position += length;
    }
    uint64_t BigEndian(size_t bytes) {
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
    size_t bytes = 1;
    while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
    return bytes;
}

// The bases of packed (bases of 2 bits, four a byte, padding in the high bits of the first byte), each
// mapped through code, appended to out.
void Unpack(const std::vector<uint8_t>& packed, uint64_t noBases, const std::array<uint8_t, 4>& code,
            std::vector<uint8_t>& out) {
    const uint64_t padding = packed.size() * 4 - noBases;
    for (uint64_t i = 0; i < noBases; ++i) {
        const uint64_t at = padding + i;
        out.push_back(code[(packed[at / 4] >> (6 - 2 * (at % 4))) & 3]);
    }
}

} // namespace

KffReader::KffReader(const std::string& name, int64_t memoryBudget) : fileName(name) {
    Load(memoryBudget);
}

void KffReader::Load(int64_t memoryBudget) {
    KffBytes in(fileName);
    char magic[3];
    in.Take(magic, 3);
    if (std::memcmp(magic, "KFF", 3) != 0) throw in.Fault("not a KFF file (it does not begin with KFF)");
    const uint8_t major = in.Byte();
    in.Byte(); // minor: 1.x readers read every 1.x file
    if (major != 1) throw in.Fault("KFF version " + std::to_string(major) + ".x is not read (1.x is)");
    const uint8_t encoding = in.Byte();
    std::array<uint8_t, 4> code{}; // file code -> A=0 C=1 G=2 T=3
    uint8_t seen = 0;
    for (uint8_t base = 0; base < 4; ++base) {
        const uint8_t fileCode = (encoding >> (6 - 2 * base)) & 3;
        code[fileCode] = base;
        seen |= uint8_t(1 << fileCode);
    }
    if (seen != 0xF) throw in.Fault("encoding byte " + std::to_string(encoding) + " gives two bases one code");
    in.Byte(); // unique flag: k-mers given twice are summed either way
    canonical = in.Byte() != 0;
    const uint64_t freeBytes = in.BigEndian(4);
    for (uint64_t i = 0; i < freeBytes; ++i) in.Byte();

    std::map<std::string, uint64_t> values;
    const auto value = [&](const char* variable) -> uint64_t {
        const auto found = values.find(variable);
        if (found == values.end()) throw in.Fault(std::string("a section before the variable ") + variable);
        return found->second;
    };
    const uint64_t maxEntries = uint64_t(std::max<int64_t>(memoryBudget, 0)) / sizeof(ForeignEntry);
    std::vector<uint8_t> packed, bases;
    const auto addBlock = [&](uint64_t n, uint32_t k, uint64_t dataSize) {
        for (uint64_t i = 0; i < n; ++i) {
            uint64_t count = dataSize == 0 ? 1 : in.BigEndian(dataSize);
            CommonCode::LongMer mer = 0;
            for (uint32_t j = 0; j < k; ++j) mer = mer << 2 | bases[i + j];
            mer <<= 128 - 2 * k;
            if (canonical) mer = CanonicalOf(mer, int32_t(k));
            if (entries.size() == maxEntries)
                throw CommonCode::VarnokError(fileName + ": its k-mers need more than the memory budget of " +
                                              std::to_string(memoryBudget >> 20) +
                                              " MiB to be sorted (-mem gives a larger one)");
            entries.push_back({mer, uint32_t(std::min<uint64_t>(count, CommonCode::maxCount))});
        }
    };
    int32_t tableK = 0;
    for (;;) {
        if (in.Size() - in.Position() == 3) {
            in.Take(magic, 3);
            if (std::memcmp(magic, "KFF", 3) != 0) throw in.Fault("does not end with KFF");
            break;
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
                values[variable] = in.BigEndian(8);
            }
        } else if (type == 'r' || type == 'm') {
            const uint64_t k = value("k"), max = value("max"), dataSize = value("data_size");
            if (k < uint64_t(CommonCode::minMerSize) || k > uint64_t(CommonCode::maxMerSize))
                throw in.Fault("k = " + std::to_string(k) + ": count tables hold k-mers of " +
                               std::to_string(CommonCode::minMerSize) + " to " +
                               std::to_string(CommonCode::maxMerSize) + " bases");
            if (tableK != 0 && int32_t(k) != tableK)
                throw in.Fault("sections of k = " + std::to_string(tableK) + " and " + std::to_string(k));
            tableK = int32_t(k);
            if (max == 0 || max > (uint64_t{1} << 32)) throw in.Fault("max = " + std::to_string(max));
            if (dataSize > 8) throw in.Fault("data_size = " + std::to_string(dataSize) + " (up to 8 is read)");
            uint64_t m = 0;
            std::vector<uint8_t> minimizer;
            if (type == 'm') {
                m = value("m");
                if (m == 0 || m > k) throw in.Fault("m = " + std::to_string(m) + " with k = " + std::to_string(k));
                packed.resize((m + 3) / 4);
                in.Take(packed.data(), packed.size());
                Unpack(packed, m, code, minimizer);
            }
            const uint64_t noBlocks = in.BigEndian(8);
            const size_t countBytes = max == 1 ? 0 : BytesFor(max);
            const size_t positionBytes = BytesFor(max + k - 1);
            for (uint64_t b = 0; b < noBlocks; ++b) {
                const uint64_t n = countBytes == 0 ? 1 : in.BigEndian(countBytes);
                if (n == 0 || n > max)
                    throw in.Fault("a block of " + std::to_string(n) + " k-mers where max is " + std::to_string(max));
                const uint64_t noBases = n + k - 1;
                uint64_t position = 0;
                if (type == 'm') {
                    position = in.BigEndian(positionBytes);
                    if (position > noBases - m) throw in.Fault("a minimizer position outside its block");
                }
                // A block longer than what is left of the file is a fault found before its bytes are held.
                if ((noBases - m + 3) / 4 + n * dataSize > in.Size() - in.Position())
                    throw in.Fault("a block of " + std::to_string(n) + " k-mers past the end of the file");
                packed.resize((noBases - m + 3) / 4);
                in.Take(packed.data(), packed.size());
                bases.clear();
                Unpack(packed, noBases - m, code, bases);
                if (type == 'm') bases.insert(bases.begin() + std::ptrdiff_t(position), minimizer.begin(), minimizer.end());
                addBlock(n, uint32_t(k), dataSize);
            }
        } else if (type == 'i') {
            const uint64_t n = in.BigEndian(8);
            for (uint64_t i = 0; i < n; ++i) in.BigEndian(1), in.BigEndian(8);
            in.BigEndian(8);
        } else {
            throw in.Fault("unknown section type " + std::to_string(uint8_t(type)));
        }
    }
    if (tableK == 0) {
        const auto k = values.find("k");
        if (k == values.end() || k->second < uint64_t(CommonCode::minMerSize) ||
            k->second > uint64_t(CommonCode::maxMerSize))
            throw in.Fault("no k-mers and no k in range");
        tableK = int32_t(k->second);
    }
    merSize = tableK;
    SortAndJoin(entries);
}

size_t KffReader::Read(ForeignEntry* out, size_t max) {
    const size_t n = std::min(max, entries.size() - next);
    std::copy_n(entries.begin() + std::ptrdiff_t(next), n, out);
    next += n;
    return n;
}

} // namespace Varnok
