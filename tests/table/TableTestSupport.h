#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "table/CountTableFile.h"
#include "table/CountTableWriter.h"
#include "platform/BinaryFile.h"
#include "platform/VarnokError.h"

// What the tests of the count table file, its reader and the text export share: a scratch directory and
// files written and read byte for byte, file images built independently of the entry structs' layout, and
// the message of a refusal.
namespace TableTest {

// A fresh directory under the system temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnok_table_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

inline void WriteBytes(const std::string& fn, const std::vector<uint8_t>& bytes) {
    std::ofstream out(fn, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& fn) {
    std::ifstream in(fn, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Appends the bytes of value as the machine holds it (little-endian, as the table file is).
template <class T> void Put(std::vector<uint8_t>& bytes, T value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

// Appends the low noBytes bytes of value, least significant first, by shifts rather than by the machine's
// layout.
inline void PutLittleEndian(std::vector<uint8_t>& bytes, uint64_t value, int noBytes) {
    for (int shift = 0; shift < 8 * noBytes; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

inline void PutCounts(std::vector<uint8_t>& bytes, uint32_t forward, uint32_t reverse) {
    PutLittleEndian(bytes, forward, 4);
    PutLittleEndian(bytes, reverse, 4);
}

// The file image of a table of short entries: the header, then per entry k-mer, forward, reverse.
inline std::vector<uint8_t> Image(int32_t merSize, const std::vector<Varnok::CountTableEntry>& entries) {
    std::vector<uint8_t> bytes;
    PutLittleEndian(bytes, static_cast<uint32_t>(merSize), 4);
    for (const Varnok::CountTableEntry& e : entries) {
        PutLittleEndian(bytes, e.mer, 8);
        PutCounts(bytes, e.forward, e.reverse);
    }
    return bytes;
}

// The file image of a table of long entries: the header, then per entry high, low, forward, reverse.
inline std::vector<uint8_t> LongImage(int32_t merSize,
                                      const std::vector<Varnok::LongCountTableEntry>& entries) {
    std::vector<uint8_t> bytes;
    PutLittleEndian(bytes, static_cast<uint32_t>(merSize), 4);
    for (const Varnok::LongCountTableEntry& e : entries) {
        PutLittleEndian(bytes, e.high, 8);
        PutLittleEndian(bytes, e.low, 8);
        PutCounts(bytes, e.forward, e.reverse);
    }
    return bytes;
}

// Writes entries as a table of merSize-mers in blocks of uneven sizes, an empty one among them; returns the
// number of entries the writer counted.
template <class Entry>
size_t WriteInUnevenBlocks(const std::string& fn, int32_t merSize, const std::vector<Entry>& entries) {
    CommonCode::BinaryWriter file(fn, CommonCode::BinaryWriter::Mode::Replace);
    Varnok::CountTableWriter writer(file, merSize);
    size_t at = 0;
    for (size_t block : {size_t{1}, size_t{0}, size_t{4096}, size_t{3}, entries.size()}) {
        block = std::min(block, entries.size() - at);
        if constexpr (std::is_same_v<Entry, Varnok::LongCountTableEntry>)
            writer.WriteLong(entries.data() + at, block);
        else
            writer.Write(entries.data() + at, block);
        at += block;
    }
    const size_t noEntries = writer.NoEntries();
    file.Close();
    return noEntries;
}

// The message of the error the action throws, or "no error".
inline std::string Message(const std::function<void()>& action) {
    try {
        action();
    } catch (const CommonCode::VarnokError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace TableTest
