// Lookups in a memory-mapped count table of 70 M entries (1.1 GB, k = 31; and the same at k = 41, 1.7 GB of
// 24-byte entries, the *Long benchmarks): single random lookups of k-mers present and of random k-mers
// (nearly all absent), a plain binary search over the same mapping for comparison, and sorted batches walked
// in one pass. The tables are generated once into /tmp/varnok-query-bench-70M.cbt and
// /tmp/varnok-query-bench-70M-k41.cbt (VARNOK_QUERY_BENCH_TABLE overrides the first name, the second adds
// "-k41") and kept for later runs; their k-mers are spread unevenly, the density changing 64-fold between
// blocks of 65536 entries, the k = 41 table's at the same relative places of its larger space. The
// *Compact benchmarks look the same k-mers up in the same tables written compact (the name's .cbt
// replaced by .cbtz, also generated once and kept), one CompactTableReader, as query reads one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "kmer/LongMers.h"
#include "table/CompactTableReader.h"
#include "table/CompactTableWriter.h"
#include "table/CountTableFile.h"
#include "table/CountTableReader.h"
#include "table/CountTableWriter.h"
#include "platform/BinaryFile.h"
#include "tools/EntryTraits.h"
#include "tools/MappedCountTable.h"

namespace {

using CommonCode::LongMer;
using Varnok::CountTableEntry;
using Varnok::LongCountTableEntry;

constexpr uint64_t noTableEntries = 70'000'000;
constexpr int32_t merSize = 31;
constexpr int32_t longMerSize = 41;

template <class Entry> constexpr int32_t MerSizeOf() {
    return std::is_same_v<Entry, LongCountTableEntry> ? longMerSize : merSize;
}

template <class Entry> std::string TableFN() {
    const char* name = std::getenv("VARNOK_QUERY_BENCH_TABLE");
    const std::string base = name != nullptr ? name : "/tmp/varnok-query-bench-70M.cbt";
    if constexpr (std::is_same_v<Entry, CountTableEntry>) return base;
    return base.substr(0, base.size() - 4) + "-k41.cbt";
}

// The entry at position p of the short table's 62-bit space; a long table holds it at p 4^10 plus 20
// random low bits, the same relative place of its 82-bit space.
CountTableEntry MakeEntry(uint64_t position, std::mt19937_64&, uint32_t forward, uint32_t reverse,
                          std::type_identity<CountTableEntry>) {
    return {position << (64 - 2 * merSize), forward, reverse};
}
LongCountTableEntry MakeEntry(uint64_t position, std::mt19937_64& rng, uint32_t forward, uint32_t reverse,
                              std::type_identity<LongCountTableEntry>) {
    const LongMer value = (static_cast<LongMer>(position) << 20) | (rng() & 0xFFFFF);
    return Varnok::EntryTraits<LongCountTableEntry>::Make(value << (128 - 2 * longMerSize), forward, reverse);
}

void WriteBlock(Varnok::CountTableWriter& writer, const std::vector<CountTableEntry>& block, size_t n) {
    writer.Write(block.data(), n);
}
void WriteBlock(Varnok::CountTableWriter& writer, const std::vector<LongCountTableEntry>& block, size_t n) {
    writer.WriteLong(block.data(), n);
}

template <class Entry> void GenerateTable(const std::string& fileName) {
    const std::string partFN = fileName + ".part";
    CommonCode::BinaryWriter file(partFN, CommonCode::BinaryWriter::Mode::Replace, 1 << 20);
    Varnok::CountTableWriter writer(file, MerSizeOf<Entry>());
    std::mt19937_64 rng(70);
    std::exponential_distribution<double> gap(1.0);
    std::uniform_real_distribution<double> logDensity(std::log(1.0 / 8), std::log(8.0));
    // Mean of 1/density for log-uniform density on [1/8, 8] is (8 - 1/8) / ln 64; aim at 3/4 of the space.
    const double baseGap =
        0.75 * std::ldexp(1.0, 2 * merSize) / (noTableEntries * ((8 - 1.0 / 8) / std::log(64.0)));
    std::vector<Entry> block(65536);
    const uint64_t merLimit = uint64_t{1} << (2 * merSize);
    uint64_t position = 0;
    for (uint64_t written = 0; written < noTableEntries;) {
        const double meanGap = baseGap / std::exp(logDensity(rng));
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), noTableEntries - written));
        for (size_t i = 0; i < n; ++i) {
            position += 1 + static_cast<uint64_t>(gap(rng) * meanGap);
            if (position >= merLimit) throw std::runtime_error("generated k-mers left the k-mer space");
            const auto forward = static_cast<uint32_t>(rng() % 50 + 1),
                       reverse = static_cast<uint32_t>(rng() % 50);
            block[i] = MakeEntry(position, rng, forward, reverse, std::type_identity<Entry>{});
        }
        WriteBlock(writer, block, n);
        written += n;
    }
    file.Close();
    std::filesystem::rename(partFN, fileName);
}

template <class Entry> const Varnok::BasicMappedCountTable<Entry>& Table() {
    static const std::unique_ptr<Varnok::BasicMappedCountTable<Entry>> table = [] {
        const std::string fileName = TableFN<Entry>();
        const uint64_t size = Varnok::countTableHeaderSize + noTableEntries * sizeof(Entry);
        std::error_code error;
        if (std::filesystem::file_size(fileName, error) != size) GenerateTable<Entry>(fileName);
        return std::make_unique<Varnok::BasicMappedCountTable<Entry>>(fileName);
    }();
    return *table;
}

template <class Entry> std::string CompactFN() {
    return TableFN<Entry>() + "z";
}

// The compact copy of the table, written from it once.
template <class Entry> Varnok::CompactTableReader& CompactTable() {
    static const std::unique_ptr<Varnok::CompactTableReader> table = [] {
        Table<Entry>();
        const std::string fileName = CompactFN<Entry>();
        if (!std::filesystem::exists(fileName)) {
            const std::string partFN = fileName + ".part";
            {
                CommonCode::BinaryWriter file(partFN, CommonCode::BinaryWriter::Mode::Replace, 1 << 20);
                Varnok::CompactTableWriter writer(file, MerSizeOf<Entry>());
                Varnok::CountTableReader reader(TableFN<Entry>());
                std::vector<Entry> block(65536);
                for (size_t n; (n = reader.Read(block.data(), block.size())) > 0;) {
                    if constexpr (std::is_same_v<Entry, CountTableEntry>)
                        writer.Write(block.data(), n);
                    else
                        writer.WriteLong(block.data(), n);
                }
                writer.Finish();
                file.Close();
            }
            std::filesystem::rename(partFN, fileName);
        }
        return std::make_unique<Varnok::CompactTableReader>(fileName);
    }();
    return *table;
}

template <class Entry> using MerOf = typename Varnok::EntryTraits<Entry>::Mer;

template <class Entry> std::vector<MerOf<Entry>> PresentMers(size_t n, uint64_t seed) {
    const auto& table = Table<Entry>();
    std::mt19937_64 rng(seed);
    std::vector<MerOf<Entry>> mers(n);
    for (auto& mer : mers)
        mer = table.MerAt(rng() % table.NoEntries());
    return mers;
}

template <class Entry> std::vector<MerOf<Entry>> RandomMers(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<MerOf<Entry>> mers(n);
    for (auto& mer : mers) {
        if constexpr (std::is_same_v<Entry, CountTableEntry>)
            mer = rng() & ~uint64_t{3};
        else
            mer =
                CommonCode::LongMers::FromHalves(rng(), rng()) & CommonCode::LongMers::BasesMask(longMerSize);
    }
    return mers;
}

constexpr size_t noQueries = size_t{1} << 22;

// Looks up the k-mers in turn in table (a mapped cbt or a compact table), one an iteration.
template <class Entry, class TableType>
void LookUpEach(benchmark::State& state, const TableType& table, const std::vector<MerOf<Entry>>& mers) {
    size_t i = 0, found = 0;
    Entry entry{};
    for (auto _ : state) {
        found += table.Find(mers[i], entry);
        i = (i + 1) & (noQueries - 1);
    }
    benchmark::DoNotOptimize(entry);
    state.SetItemsProcessed(state.iterations());
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

template <class Entry> void BM_FindPresent(benchmark::State& state) {
    static const std::vector<MerOf<Entry>> mers = PresentMers<Entry>(noQueries, 1);
    LookUpEach<Entry>(state, Table<Entry>(), mers);
}
BENCHMARK(BM_FindPresent<CountTableEntry>)->Name("BM_FindPresent")->MinTime(3);
BENCHMARK(BM_FindPresent<LongCountTableEntry>)->Name("BM_FindPresentLong")->MinTime(3);

template <class Entry> void BM_FindRandom(benchmark::State& state) {
    static const std::vector<MerOf<Entry>> mers = RandomMers<Entry>(noQueries, 2);
    LookUpEach<Entry>(state, Table<Entry>(), mers);
}
BENCHMARK(BM_FindRandom<CountTableEntry>)->Name("BM_FindRandom")->MinTime(3);
BENCHMARK(BM_FindRandom<LongCountTableEntry>)->Name("BM_FindRandomLong")->MinTime(3);

// For comparison: bisection over the whole mapping, no samples and no interpolation.
void BM_PlainBinarySearchPresent(benchmark::State& state) {
    static const std::vector<uint64_t> mers = PresentMers<CountTableEntry>(noQueries, 1);
    const Varnok::MappedCountTable& table = Table<CountTableEntry>();
    size_t i = 0, found = 0;
    for (auto _ : state) {
        uint64_t lo = 0, hi = table.NoEntries();
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (table.MerAt(mid) < mers[i])
                lo = mid + 1;
            else
                hi = mid;
        }
        found += lo < table.NoEntries() && table.MerAt(lo) == mers[i];
        i = (i + 1) & (noQueries - 1);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlainBinarySearchPresent)->MinTime(3);

// One batch of state.range(0) queries, half present, half random, sorted and walked in one pass.
template <class Entry> void BM_FindBatch(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<MerOf<Entry>> mers = PresentMers<Entry>(n / 2, 3);
    const std::vector<MerOf<Entry>> random = RandomMers<Entry>(n - n / 2, 4);
    mers.insert(mers.end(), random.begin(), random.end());
    std::shuffle(mers.begin(), mers.end(), std::mt19937_64(5));
    std::vector<Entry> found(n);
    typename Varnok::BasicMappedCountTable<Entry>::BatchScratch scratch;
    for (auto _ : state) {
        Table<Entry>().FindBatch(mers.data(), n, found.data(), scratch);
        benchmark::DoNotOptimize(found.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_FindBatch<CountTableEntry>)
    ->Name("BM_FindBatch")
    ->Arg(1 << 12)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Arg(1 << 24)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindBatch<LongCountTableEntry>)
    ->Name("BM_FindBatchLong")
    ->Arg(1 << 12)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Arg(1 << 24)
    ->Unit(benchmark::kMillisecond);

} // namespace

namespace {

template <class Entry> void BM_CompactFindPresent(benchmark::State& state) {
    static const std::vector<MerOf<Entry>> mers = PresentMers<Entry>(noQueries, 1);
    LookUpEach<Entry>(state, CompactTable<Entry>(), mers);
}
BENCHMARK(BM_CompactFindPresent<CountTableEntry>)->Name("BM_FindPresentCompact")->MinTime(3);
BENCHMARK(BM_CompactFindPresent<LongCountTableEntry>)->Name("BM_FindPresentCompactLong")->MinTime(3);

template <class Entry> void BM_CompactFindRandom(benchmark::State& state) {
    static const std::vector<MerOf<Entry>> mers = RandomMers<Entry>(noQueries, 2);
    LookUpEach<Entry>(state, CompactTable<Entry>(), mers);
}
BENCHMARK(BM_CompactFindRandom<CountTableEntry>)->Name("BM_FindRandomCompact")->MinTime(3);
BENCHMARK(BM_CompactFindRandom<LongCountTableEntry>)->Name("BM_FindRandomCompactLong")->MinTime(3);

// The batch of BM_FindBatch, sorted and looked up in order as query does on a compact table.
template <class Entry> void BM_CompactFindBatch(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<MerOf<Entry>> mers = PresentMers<Entry>(n / 2, 3);
    const std::vector<MerOf<Entry>> random = RandomMers<Entry>(n - n / 2, 4);
    mers.insert(mers.end(), random.begin(), random.end());
    std::shuffle(mers.begin(), mers.end(), std::mt19937_64(5));
    const Varnok::CompactTableReader& table = CompactTable<Entry>();
    std::vector<Entry> found(n);
    std::vector<std::pair<MerOf<Entry>, size_t>> order(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) order[i] = {mers[i], i};
        std::sort(order.begin(), order.end());
        for (const auto& [mer, i] : order)
            if (!table.Find(mer, found[i])) found[i] = Varnok::EntryTraits<Entry>::Make(mer, 0, 0);
        benchmark::DoNotOptimize(found.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_CompactFindBatch<CountTableEntry>)
    ->Name("BM_FindBatchCompact")
    ->Arg(1 << 12)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactFindBatch<LongCountTableEntry>)
    ->Name("BM_FindBatchCompactLong")
    ->Arg(1 << 12)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

} // namespace
