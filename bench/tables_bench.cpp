// Throughput of the counting tables on 40,000,000-slot tables with random 31-mers, on 1 and 8 threads, and
// of the in-place sort against std::sort on the same data. Figures are items (operations or entries) per
// second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <filesystem>
#include <unistd.h>

#include "tables/MerArraySorter.h"
#include "tables/MerDictionary.h"
#include "tables/MerTables.h"
#include "tables/SingletonCollection.h"

using namespace MerCollections;

namespace {

// A 31-mer takes 62 bits and sits at the top of a 64-bit word, so the two lowest bits are free;
// the masks with ~3 below clear them.
constexpr int32_t merSize = 31;
constexpr int32_t tableSlots = 40000000;
// 4,194,304 queries. RunLookups wraps its index with a mask, so this must stay a power of two.
constexpr size_t noQueries = size_t{1} << 22;

// The fixed seed gives the same k-mers on every run. Duplicates are not removed, but among 40
// million draws from 2^62 values one is very unlikely.
std::vector<uint64_t> RandomMers(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> mers(n);
    for (auto& m : mers)
        m = rng() & ~uint64_t{3};
    return mers;
}

// One dictionary filled to its capacity with random k-mers, shared by every benchmark that reads it.
struct FilledDictionary {
    // This initializer runs before the constructor body, which fills the table from it and then
    // draws the hits from it.
    std::vector<uint64_t> stored = RandomMers(tableSlots, 1);
    std::unique_ptr<MerDictionary> table;
    std::vector<uint64_t> hits, misses;
    FilledDictionary() {
        table = std::make_unique<MerDictionary>(tableSlots, merSize);
        // The count goes in the upper 32 bits of the value, so this stores a count of one there
        // and zero in the lower half.
        for (uint64_t m : stored)
            table->Add(m, int64_t{1} << 32);
        // Hits are drawn with replacement from the stored k-mers, so one may recur. Misses are
        // fresh random k-mers, practically certain to be absent from so sparse a table.
        std::mt19937_64 rng(2);
        hits.resize(noQueries);
        for (auto& h : hits)
            h = stored[rng() % stored.size()];
        misses = RandomMers(noQueries, 3);
    }
    // Built on the first call, while other threads calling at the same time wait for it. The
    // benchmarks call it before their timed loop, so the filling is not measured.
    static FilledDictionary& Get() {
        static FilledDictionary d;
        return d;
    }
};

void RunLookups(benchmark::State& state, const std::vector<uint64_t>& queries, bool prefetch) {
    MerDictionary& d = *FilledDictionary::Get().table;
    const size_t mask = queries.size() - 1;
    // Spaces the threads an eighth of the queries apart, so they don't walk the same keys in step:
    // thread 3 of 8 starts at 3 * 524,288 = 1,572,864.
    size_t i = static_cast<size_t>(state.thread_index()) * (queries.size() / 8);
    int64_t found = 0;
    for (auto _ : state) {
        for (int n = 0; n < 1024; ++n, ++i) {
            if (prefetch) {
                // Each query passes through three stages eight lookups apart: query 100 has its
                // bucket prefetched at i = 84, its slot at i = 92, and is looked up at i = 100.
                // The gap gives the bucket time to arrive before the slot is asked for.
                d.PrefetchBucket(queries[(i + 16) & mask]);
                d.PrefetchSlot(queries[(i + 8) & mask]);
            }
            found += d.UpdateIfPresent(queries[i & mask], 1);
        }
    }
    benchmark::DoNotOptimize(found);
    // The factor must match the inner loop's 1024 lookups. Each thread reports its own share and
    // the library adds them up.
    state.SetItemsProcessed(state.iterations() * 1024);
}

void BM_UpdateIfPresentHit(benchmark::State& state) {
    RunLookups(state, FilledDictionary::Get().hits, false);
}
void BM_UpdateIfPresentMiss(benchmark::State& state) {
    RunLookups(state, FilledDictionary::Get().misses, false);
}
void BM_UpdateIfPresentHitPrefetched(benchmark::State& state) {
    RunLookups(state, FilledDictionary::Get().hits, true);
}
void BM_UpdateIfPresentMissPrefetched(benchmark::State& state) {
    RunLookups(state, FilledDictionary::Get().misses, true);
}

// Inserts 30,000,000 random k-mers (3/4 of the slots) into one 40,000,000-slot singleton table, split
// between the threads (one iteration: the table fills as it goes, as it does while counting).
void BM_TryInsertKey(benchmark::State& state) {
    static std::vector<uint64_t> mers = RandomMers(30000000, 4);
    static std::unique_ptr<SingletonCollection> table;
    // Only thread 0 builds the shared table. The library holds all threads at the start of the
    // timed loop, so none inserts before the table exists.
    if (state.thread_index() == 0)
        table = std::make_unique<SingletonCollection>(tableSlots, merSize, SingletonCollection::merMask);
    // With 8 threads each takes 3,750,000 k-mers, and thread 2 inserts those from 7,500,000 up to
    // 11,250,000. A thread count that doesn't divide the total would leave the remainder out.
    const size_t perThread = mers.size() / static_cast<size_t>(state.threads());
    const size_t begin = perThread * static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        int32_t idx = 0, inserted = 0;
        // RandomMers leaves the two low bits clear, so setting bit 1 marks the key without
        // changing its k-mer.
        for (size_t i = begin; i < begin + perThread; ++i)
            inserted += table->TryInsertKey(mers[i] | 2, idx);
        benchmark::DoNotOptimize(inserted);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(perThread));
    // Threads leave the timed loop together, so no insert is still running here. Freeing the table
    // now keeps its memory from burdening later benchmarks.
    if (state.thread_index() == 0) table.reset();
}

// Key and value move as one 16-byte element in std::sort, whereas MerArraySorter works on two
// parallel arrays.
struct Entry {
    uint64_t key;
    int64_t value;
};

// The three array sorts use seed 5 and the same length, so they order identical keys and their
// figures compare directly.
void BM_SortMerArraySorter(benchmark::State& state) {
    const auto source = RandomMers(static_cast<size_t>(state.range(0)), 5);
    std::vector<uint64_t> keys;
    std::vector<CommonCode::CountPair> values(source.size());
    for (auto _ : state) {
        state.PauseTiming();
        // Restores the unsorted order outside the timing; without it the second iteration would
        // sort keys already in order.
        keys = source;
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = i;
        state.ResumeTiming();
        // Both bounds are inclusive, hence the length minus one.
        MerArraySorter<CommonCode::CountPair>(keys.data(), values.data())
            .Sort(0, static_cast<int32_t>(keys.size()) - 1);
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Same data and set-up as BM_SortMerArraySorter, but calling QuickSort directly, so the difference
// between the two shows what Sort's own strategy gains or costs.
void BM_SortQuickSortOnly(benchmark::State& state) {
    const auto source = RandomMers(static_cast<size_t>(state.range(0)), 5);
    std::vector<uint64_t> keys;
    std::vector<CommonCode::CountPair> values(source.size());
    for (auto _ : state) {
        state.PauseTiming();
        keys = source;
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = i;
        state.ResumeTiming();
        MerArraySorter<CommonCode::CountPair>(keys.data(), values.data())
            .QuickSort(0, static_cast<int32_t>(keys.size()) - 1);
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortStdSort(benchmark::State& state) {
    const auto source = RandomMers(static_cast<size_t>(state.range(0)), 5);
    std::vector<Entry> entries(source.size());
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < source.size(); ++i)
            entries[i] = {source[i], static_cast<int64_t>(i)};
        state.ResumeTiming();
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.key < b.key; });
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortDictionary(benchmark::State& state) {
    const auto source = RandomMers(static_cast<size_t>(state.range(0)), 5);
    for (auto _ : state) {
        state.PauseTiming();
        // The capacity equals the number of k-mers, so the dictionary is sorted when full. It is
        // rebuilt for each iteration because Sort is to meet unsorted entries.
        auto d = std::make_unique<MerDictionary>(static_cast<int32_t>(source.size()), merSize);
        for (uint64_t m : source)
            d->Add(m, 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(d->Sort());
        state.PauseTiming();
        // Freed while the timer is stopped; left to the end of the scope, the destructor would run
        // after ResumeTiming and be counted.
        d.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One low-repetition flush of 4 partition dictionaries of 5,000,000 slots, each filled to capacity with
// random k-mers whose totals are 1 to 6 (half of them culled), on 4 workers; the files go to a fresh
// directory under the system's temporary directory and are deleted outside the timing.
void BM_FlushLowRepMers(benchmark::State& state) {
    MerTablesSettings settings;
    settings.minTableSize = 5000000;
    settings.maxTableSize = 6000000;
    settings.possibleSingletonSizes = {1000000, 2000000, 4000000, 8000000, 16000000};
    // The process id keeps benchmarks running at the same time out of each other's directory.
    std::string dir =
        (std::filesystem::temp_directory_path() / ("lowrepbench" + std::to_string(getpid()))).string() + "/";
    std::filesystem::create_directories(dir);
    int64_t culled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CommonCode::AbortState abort;
        MerTables t(16000000, merSize, dir, 4, true, false, true, abort, settings);
        std::mt19937_64 rng(6);
        MerTables::TestHooks hooks(t);
        for (int32_t p = 0; p < t.NoOfPartitions(); ++p) {
            MerDictionary& d = hooks.RepeatedMers(p);
            while (d.Count() < d.Capacity()) {
                uint64_t mer = rng() & ~uint64_t{3};
                // Draws until the k-mer belongs to partition p, so each dictionary holds only
                // k-mers that the table itself would route there.
                if (t.PartitionOf(mer) != p) continue;
                int64_t total = 1 + static_cast<int64_t>(rng() % 6);
                // The total, 1 to 6, goes in the upper half of the value. When Add returns true
                // the partition is marked full by hand, since the dictionary is filled directly
                // here.
                if (d.Add(mer, total << 32)) hooks.SetPartitionFull(p, true);
            }
        }
        state.ResumeTiming();
        t.FlushLowRepMers(1);
        state.PauseTiming();
        // Adds up the entries of each run and deletes its file, so files don't pile up across
        // iterations.
        for (const auto& run : t.TemporaryRuns()) {
            culled += run.entries;
            std::filesystem::remove(run.path);
        }
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
    state.counters["entriesWritten"] = static_cast<double>(culled) / static_cast<double>(state.iterations());
}

} // namespace

// The iteration count is fixed because the library would choose it from the timed part alone, and
// the untimed filling is long.
BENCHMARK(BM_FlushLowRepMers)->Iterations(2)->Unit(benchmark::kMillisecond);
// Wall-clock time makes the 8-thread rate the combined throughput, to set against the single
// thread's.
BENCHMARK(BM_UpdateIfPresentHit)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_UpdateIfPresentMiss)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_UpdateIfPresentHitPrefetched)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_UpdateIfPresentMissPrefetched)->Threads(1)->Threads(8)->UseRealTime();
// One iteration only: a second would offer the same keys to a table that already holds them.
BENCHMARK(BM_TryInsertKey)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortMerArraySorter)->Arg(40000000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortQuickSortOnly)->Arg(40000000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortStdSort)->Arg(40000000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortDictionary)->Arg(40000000)->Iterations(1)->Unit(benchmark::kMillisecond);
