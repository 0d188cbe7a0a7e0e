// Speed of the in-place array sorters on 10,000,000 random key words, with a parallel array of values
// (MerArraySorter<int64_t>, as a dictionary sorts) and alone (SingletonArraySorter, as a singleton table
// sorts). Figures are entries sorted per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tables/MerArraySorter.h"
#include "tables/SingletonArraySorter.h"

using namespace MerCollections;

namespace {

constexpr int32_t noKeys = 10000000;

// Key words of random k-mers: the two flag bits clear, as the tables store them.
std::vector<uint64_t> RandomKeys(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> keys(n);
    for (auto& k : keys)
        k = rng() & ~uint64_t{3};
    return keys;
}

void BM_SortKeysWithValues(benchmark::State& state) {
    const auto source = RandomKeys(static_cast<size_t>(state.range(0)), 11);
    std::vector<uint64_t> keys;
    std::vector<int64_t> values(source.size());
    for (auto _ : state) {
        state.PauseTiming();
        keys = source;
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<int64_t>(i);
        state.ResumeTiming();
        MerArraySorter<int64_t>(keys.data(), values.data()).Sort(0, static_cast<int32_t>(keys.size()) - 1);
        benchmark::DoNotOptimize(keys.data());
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortKeysAlone(benchmark::State& state) {
    const auto source = RandomKeys(static_cast<size_t>(state.range(0)), 11);
    std::vector<uint64_t> keys;
    for (auto _ : state) {
        state.PauseTiming();
        keys = source;
        state.ResumeTiming();
        SingletonArraySorter(keys.data()).Sort(0, static_cast<int32_t>(keys.size()) - 1);
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_SortKeysWithValues)->Arg(noKeys)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortKeysAlone)->Arg(noKeys)->Iterations(10)->Unit(benchmark::kMillisecond);
