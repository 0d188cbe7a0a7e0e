// Lookups in a memory-mapped count table of 70 M entries (1.1 GB, k = 31): single random lookups of k-mers
// present and of random k-mers (nearly all absent), a plain binary search over the same mapping for
// comparison, and sorted batches walked in one pass. The table is generated once into
// /tmp/varnok-query-bench-70M.cbt (VARNOK_QUERY_BENCH_TABLE overrides the name) and kept for later runs;
// its k-mers are spread unevenly, the density changing 64-fold between blocks of 65536 entries.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "merge/CountTableFile.h"
#include "merge/CountTableWriter.h"
#include "platform/BinaryFile.h"
#include "tools/MappedCountTable.h"

namespace {

constexpr uint64_t noTableEntries = 70'000'000;
constexpr int32_t merSize = 31;

std::string TableFN() {
    const char* name = std::getenv("VARNOK_QUERY_BENCH_TABLE");
    return name != nullptr ? name : "/tmp/varnok-query-bench-70M.cbt";
}

void GenerateTable(const std::string& fileName) {
    const std::string partFN = fileName + ".part";
    CommonCode::BinaryWriter file(partFN, CommonCode::BinaryWriter::Mode::Replace, 1 << 20);
    Varnok::CountTableWriter writer(file, merSize);
    std::mt19937_64 rng(70);
    std::exponential_distribution<double> gap(1.0);
    std::uniform_real_distribution<double> logDensity(std::log(1.0 / 8), std::log(8.0));
    // Mean of 1/density for log-uniform density on [1/8, 8] is (8 - 1/8) / ln 64; aim at 3/4 of the space.
    const double baseGap =
        0.75 * std::ldexp(1.0, 2 * merSize) / (noTableEntries * ((8 - 1.0 / 8) / std::log(64.0)));
    std::vector<Varnok::CountTableEntry> block(65536);
    const uint64_t merLimit = uint64_t{1} << (2 * merSize);
    uint64_t position = 0;
    for (uint64_t written = 0; written < noTableEntries;) {
        const double meanGap = baseGap / std::exp(logDensity(rng));
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), noTableEntries - written));
        for (size_t i = 0; i < n; ++i) {
            position += 1 + static_cast<uint64_t>(gap(rng) * meanGap);
            if (position >= merLimit) throw std::runtime_error("generated k-mers left the k-mer space");
            block[i] = {position << (64 - 2 * merSize), static_cast<uint32_t>(rng() % 50 + 1),
                        static_cast<uint32_t>(rng() % 50)};
        }
        writer.Write(block.data(), n);
        written += n;
    }
    file.Close();
    std::filesystem::rename(partFN, fileName);
}

const Varnok::MappedCountTable& Table() {
    static const std::unique_ptr<Varnok::MappedCountTable> table = [] {
        const std::string fileName = TableFN();
        const uint64_t size = Varnok::countTableHeaderSize + noTableEntries * Varnok::countTableEntrySize;
        std::error_code error;
        if (std::filesystem::file_size(fileName, error) != size) GenerateTable(fileName);
        return std::make_unique<Varnok::MappedCountTable>(fileName);
    }();
    return *table;
}

std::vector<uint64_t> PresentMers(size_t n, uint64_t seed) {
    const Varnok::MappedCountTable& table = Table();
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> mers(n);
    for (auto& mer : mers)
        mer = table.MerAt(rng() % table.NoEntries());
    return mers;
}

std::vector<uint64_t> RandomMers(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> mers(n);
    for (auto& mer : mers)
        mer = rng() & ~uint64_t{3};
    return mers;
}

constexpr size_t noQueries = size_t{1} << 22;

void LookUpEach(benchmark::State& state, const std::vector<uint64_t>& mers) {
    const Varnok::MappedCountTable& table = Table();
    size_t i = 0, found = 0;
    Varnok::CountTableEntry entry{};
    for (auto _ : state) {
        found += table.Find(mers[i], entry);
        i = (i + 1) & (noQueries - 1);
    }
    benchmark::DoNotOptimize(entry);
    state.SetItemsProcessed(state.iterations());
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_FindPresent(benchmark::State& state) {
    static const std::vector<uint64_t> mers = PresentMers(noQueries, 1);
    LookUpEach(state, mers);
}
BENCHMARK(BM_FindPresent)->MinTime(3);

void BM_FindRandom(benchmark::State& state) {
    static const std::vector<uint64_t> mers = RandomMers(noQueries, 2);
    LookUpEach(state, mers);
}
BENCHMARK(BM_FindRandom)->MinTime(3);

// For comparison: bisection over the whole mapping, no samples and no interpolation.
void BM_PlainBinarySearchPresent(benchmark::State& state) {
    static const std::vector<uint64_t> mers = PresentMers(noQueries, 1);
    const Varnok::MappedCountTable& table = Table();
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
void BM_FindBatch(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint64_t> mers = PresentMers(n / 2, 3);
    const std::vector<uint64_t> random = RandomMers(n - n / 2, 4);
    mers.insert(mers.end(), random.begin(), random.end());
    std::shuffle(mers.begin(), mers.end(), std::mt19937_64(5));
    std::vector<Varnok::CountTableEntry> found(n);
    Varnok::MappedCountTable::BatchScratch scratch;
    for (auto _ : state) {
        Table().FindBatch(mers.data(), n, found.data(), scratch);
        benchmark::DoNotOptimize(found.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_FindBatch)
    ->Arg(1 << 12)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Arg(1 << 24)
    ->Unit(benchmark::kMillisecond);

} // namespace
