// Set-up and tear-down of the counting tables, apart from any counting: a partition dictionary and a
// singleton table of the largest sizes a run makes, and the whole MerTables of a run of 58,783,420 planned
// k-mers (two partition dictionaries of 36.7 million slots and a singleton table of 64 million, as the plan
// of a 10 Mbp genome at 20x gives). "construct" times the constructor alone, "destroy" the destructor alone,
// each run in its own iteration so that no memory is reused between them. The cost of the first touch of a
// page, where the tables leave it to the counting, falls outside both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/AbortState.h"
#include "tables/MerDictionary.h"
#include "tables/MerTables.h"
#include "tables/SingletonCollection.h"

using namespace MerCollections;

namespace {

constexpr int32_t merSize = 25;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class Make> void TimeSetUp(benchmark::State& state, Make make) {
    double construct = 0, destroy = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto table = make();
        benchmark::DoNotOptimize(table.get());
        const double made = SecondsSince(start);
        start = std::chrono::steady_clock::now();
        table.reset();
        const double freed = SecondsSince(start);
        construct += made;
        destroy += freed;
        state.SetIterationTime(made + freed);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["construct_ms"] = 1000 * construct / n;
    state.counters["destroy_ms"] = 1000 * destroy / n;
}

void BM_DictionarySetUp(benchmark::State& state) {
    const auto capacity = static_cast<int32_t>(state.range(0));
    TimeSetUp(state, [&] { return std::make_unique<MerDictionary>(capacity, merSize); });
}

void BM_SingletonSetUp(benchmark::State& state) {
    const auto capacity = static_cast<int32_t>(state.range(0));
    TimeSetUp(state, [&] {
        return std::make_unique<SingletonCollection>(capacity, merSize, SingletonCollection::merMask);
    });
}

void BM_MerTablesSetUp(benchmark::State& state) {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("setupbench" + std::to_string(getpid()))).string() + "/";
    std::filesystem::create_directories(dir);
    CommonCode::AbortState abort;
    TimeSetUp(state, [&] {
        return std::make_unique<MerTables>(state.range(0), merSize, dir, 8, true, false, true, abort);
    });
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(BM_DictionarySetUp)->Arg(50000000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingletonSetUp)->Arg(64000000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MerTablesSetUp)->Arg(58783420)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
