// Speed of the in-place array sorter on 10,000,000 random key words alone (SingletonArraySorter, as a
// singleton table sorts); tables_bench times it with a parallel array of count pairs. Figures are entries
// sorted per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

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

BENCHMARK(BM_SortKeysAlone)->Arg(noKeys)->Iterations(10)->Unit(benchmark::kMillisecond);
