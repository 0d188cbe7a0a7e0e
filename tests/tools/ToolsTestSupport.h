#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "e2e/E2eSupport.h"

namespace ToolsTest {

using E2e::WorkDir;
namespace fs = std::filesystem;

constexpr uint64_t maxField = 2147483647;

// A table as the tests reason about it: k-mer text (ascending text order is ascending packed order) to the
// (forward, reverse) pair, written and read here without the program's code.
using Table = std::map<std::string, std::pair<uint64_t, uint64_t>>;

inline std::string Unpack(uint64_t packed, int k) {
    std::string text;
    for (int b = 0; b < k; ++b)
        text += "ACGT"[(packed >> (62 - 2 * b)) & 3];
    return text;
}

// Long k-mers (k 32..63), written here independently: k bases left-aligned in 128 bits, first base in bits
// 127..126; the file stores the high 64 bits, then the low 64.
using Wide = unsigned __int128;

inline Wide PackWide(const std::string& mer) {
    Wide v = 0;
    for (char c : mer)
        v = (v << 2) | static_cast<Wide>(c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3);
    return v << (128 - 2 * mer.size());
}

inline std::string UnpackWide(Wide packed, int k) {
    std::string text;
    for (int b = 0; b < k; ++b)
        text += "ACGT"[static_cast<int>(packed >> (126 - 2 * b)) & 3];
    return text;
}

// The bytes of one entry: 16 for k <= 31, 24 from 32 on.
inline size_t EntryBytes(int k) {
    return k <= 31 ? 16 : 24;
}

// A random k-mer of k bases, any k from 1 to 63.
inline std::string RandomMer(std::mt19937_64& rng, int k) {
    if (k <= 31) return Unpack(rng() << (64 - 2 * k), k);
    return UnpackWide((static_cast<Wide>(rng()) << 64) | rng(), k);
}

inline std::string Canonical(const std::string& mer) {
    return std::min(mer, TestSupport::BruteForceCounter::ReverseComplement(mer));
}

// The count table file: int32 k, then per entry uint64 packed k-mer (k <= 31; from 32 on uint64 high and
// uint64 low of the 128-bit k-mer), uint32 forward, uint32 reverse.
inline void WriteTable(const std::string& fileName, int k, const Table& table) {
    std::ofstream out(fileName, std::ios::binary);
    const int32_t header = k;
    out.write(reinterpret_cast<const char*>(&header), 4);
    for (const auto& [mer, counts] : table) {
        if (k <= 31) {
            const uint64_t packed = TestSupport::BruteForceCounter::Pack(mer);
            out.write(reinterpret_cast<const char*>(&packed), 8);
        } else {
            const Wide packed = PackWide(mer);
            const uint64_t halves[2] = {static_cast<uint64_t>(packed >> 64), static_cast<uint64_t>(packed)};
            out.write(reinterpret_cast<const char*>(halves), 16);
        }
        const uint32_t pair[2] = {static_cast<uint32_t>(counts.first), static_cast<uint32_t>(counts.second)};
        out.write(reinterpret_cast<const char*>(pair), 8);
    }
}

inline Table ReadTable(const std::string& fileName, int* k = nullptr) {
    const std::string bytes = E2e::ReadFile(fileName);
    Table table;
    if (bytes.size() < 4) return table;
    int32_t header = 0;
    std::memcpy(&header, bytes.data(), 4);
    if (k != nullptr) *k = header;
    const size_t entry = EntryBytes(header);
    for (size_t at = 4; at + entry <= bytes.size(); at += entry) {
        uint64_t halves[2] = {0, 0};
        uint32_t pair[2];
        std::memcpy(halves, bytes.data() + at, entry - 8);
        std::memcpy(pair, bytes.data() + at + entry - 8, 8);
        const std::string mer = header <= 31
                                    ? Unpack(halves[0], header)
                                    : UnpackWide((static_cast<Wide>(halves[0]) << 64) | halves[1], header);
        table[mer] = {pair[0], pair[1]};
    }
    return table;
}

// noEntries distinct random k-mers (canonical forms when canonical), counts from 1 to maxCount, reverse 0
// when not canonical.
inline Table RandomTable(std::mt19937_64& rng, int k, size_t noEntries, bool canonical, uint64_t maxCount) {
    Table table;
    const uint64_t space = k >= 32 ? UINT64_MAX : (uint64_t{1} << (2 * k));
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(noEntries, canonical ? space - space / 2 : space));
    std::uniform_int_distribution<uint64_t> count(0, maxCount);
    while (table.size() < wanted) {
        std::string mer = RandomMer(rng, k);
        if (canonical) mer = Canonical(mer);
        uint64_t forward = count(rng), reverse = canonical ? count(rng) : 0;
        if (forward + reverse == 0) forward = 1;
        table[mer] = {forward, reverse};
    }
    return table;
}

inline std::pair<uint64_t, uint64_t> SaturatedSum(std::pair<uint64_t, uint64_t> a,
                                                  std::pair<uint64_t, uint64_t> b) {
    return {std::min(a.first + b.first, maxField), std::min(a.second + b.second, maxField)};
}

inline uint64_t Total(const std::pair<uint64_t, uint64_t>& pair) {
    return pair.first + pair.second;
}

inline Table KeepWithin(const Table& table, uint64_t minTotal, uint64_t maxTotal) {
    Table kept;
    for (const auto& [mer, pair] : table)
        if (Total(pair) >= minTotal && Total(pair) <= maxTotal) kept[mer] = pair;
    return kept;
}

// "k25_cbt": a test name part for a k-mer length and a mode (built by appending: g++ 12 warns falsely on
// "k" + std::to_string(k)).
inline std::string CaseName(int k, bool canonical) {
    std::string name = "k";
    name += std::to_string(k);
    name += canonical ? "_cbt" : "_ncbt";
    return name;
}

inline E2e::RunResult RunTools(std::vector<std::string> args, const WorkDir& dir) {
    args.insert(args.begin(), VARNOK_TOOLS_BINARY);
    return E2e::Run(args, dir / "console.txt");
}

// The names in dir other than the console file, sorted: what a run left behind.
inline std::vector<std::string> Leftovers(const WorkDir& dir) {
    std::vector<std::string> names;
    for (const std::string& name : E2e::DirEntries(dir.path))
        if (name != "console.txt") names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace ToolsTest
