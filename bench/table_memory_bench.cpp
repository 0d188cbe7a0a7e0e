// Bytes per distinct k-mer of each table kind at its peak, two ways: from the arrays the table holds
// (element sizes times their lengths, "array_B/distinct") and from the process's peak resident set
// (VmHWM, reset before each table is built, "peak_rss_B/distinct"). Tables are filled with distinct random
// 31-mers:
//   Dictionary         a partition dictionary filled to its capacity (the state a full partition stays in);
//   Singletons         a singleton table filled to its capacity, with its buckets and write buffer;
//   OverflowGrowth     an overflow table started at a tenth of the smallest partition and grown by Resize
//                      as a counting thread grows it, to 8 million k-mers; the peak is during the last
//                      Resize.
// Each runs once; the figures are the counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "platform/MemoryBudget.h"
#include "tables/MerDictionary.h"
#include "tables/MerTables.h"
#include "tables/SingletonCollection.h"

using namespace MerCollections;

namespace {

constexpr int32_t merSize = 31;

template <class Array> double ArrayBytes(const Array& v) {
    return static_cast<double>(v.size() * sizeof(v[0]));
}

double DictionaryBytes(const MerDictionary& d) {
    return ArrayBytes(d.buckets) + ArrayBytes(d.entries) + ArrayBytes(d.keys) + ArrayBytes(d.values);
}

// Resets VmHWM to the present resident set, so that the next peak read belongs to what follows.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Baseline {
    int64_t resident;
    Baseline() {
        ResetPeak();
        resident = CommonCode::CurrentResidentBytes();
    }
    double PeakAbove() const { return static_cast<double>(CommonCode::PeakResidentBytes() - resident); }
};

void BM_Dictionary(benchmark::State& state) {
    const auto capacity = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        const Baseline baseline;
        auto table = std::make_unique<MerDictionary>(capacity, merSize);
        std::mt19937_64 rng(1);
        int32_t added = 0;
        while (added < capacity) {
            if (table->TryAdd(rng() & ~uint64_t{3}, int64_t{2} << 32) == MerDictionary::AddResult::NoRoom)
                break;
            ++added;
        }
        state.counters["slots"] = capacity;
        state.counters["buckets/slot"] = static_cast<double>(table->lengthBuckets) / capacity;
        state.counters["array_B/distinct"] = DictionaryBytes(*table) / added;
        state.counters["peak_rss_B/distinct"] = baseline.PeakAbove() / added;
    }
}

void BM_Singletons(benchmark::State& state) {
    const auto capacity = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        const Baseline baseline;
        auto table = std::make_unique<SingletonCollection>(capacity, merSize, SingletonCollection::merMask);
        std::mt19937_64 rng(2);
        int32_t added = 0, slot = 0;
        while (added < capacity) {
            const uint64_t key = (rng() & SingletonCollection::merMask) | SingletonCollection::singletonFlag;
            if (table->TryInsertKey(key, slot))
                ++added;
            else if (slot < 0)
                break;
        }
        const double bytes = ArrayBytes(table->buckets) + ArrayBytes(table->entries) +
                             ArrayBytes(table->keys) + ArrayBytes(table->byteBuffer);
        state.counters["slots"] = capacity;
        state.counters["array_B/distinct"] = bytes / added;
        state.counters["peak_rss_B/distinct"] = baseline.PeakAbove() / added;
    }
}

// As a counting thread grows its overflow table: add until full, Resize, go on.
void BM_OverflowGrowth(benchmark::State& state) {
    const int64_t distinct = state.range(0);
    const int32_t start = MerTablesSettings::Defaults().minTableSize / 10;
    for (auto _ : state) {
        const Baseline baseline;
        auto table = std::make_unique<MerDictionary>(start, merSize);
        std::mt19937_64 rng(3);
        double worstArrays = 0, worstRss = 0, lastRss = 0;
        int32_t resizes = 0;
        for (int64_t n = 1; n <= distinct; ++n) {
            MerDictionary::AddResult result = table->TryAdd(rng() & ~uint64_t{3}, int64_t{2} << 32);
            if (result == MerDictionary::AddResult::AddedNowFull) {
                // Resize frees the old buckets, then makes each new array (keys, values, links at 5/4 the
                // length) before it frees the old one: the peak is after the new values are made.
                const double length = table->lengthEntries, grown = static_cast<double>(length) * 5 / 4;
                const double grownBuckets = static_cast<double>(table->lengthBuckets) * 5 / 4;
                const double live = DictionaryBytes(*table) - 4.0 * table->lengthBuckets + 4 * grownBuckets;
                const double peak = std::max(
                    {live + 8 * grown, live - 8 * length + 16 * grown, live - 16 * length + 20 * grown});
                worstArrays = std::max(worstArrays, peak / n);
                table->Resize();
                ++resizes;
                lastRss = baseline.PeakAbove() / n;
                worstRss = std::max(worstRss, lastRss);
            }
        }
        state.counters["resizes"] = resizes;
        state.counters["final_slots/distinct"] = static_cast<double>(table->lengthEntries) / distinct;
        state.counters["final_array_B/distinct"] = DictionaryBytes(*table) / distinct;
        state.counters["resize_array_B/distinct"] = worstArrays;
        state.counters["peak_rss_B/distinct"] = worstRss;     // over every Resize, small ones included
        state.counters["last_peak_rss_B/distinct"] = lastRss; // at the last, largest Resize
    }
}

} // namespace

BENCHMARK(BM_Dictionary)->Arg(5000000)->Arg(40000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Singletons)->Arg(4000000)->Arg(64000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverflowGrowth)->Arg(8000000)->Iterations(1)->Unit(benchmark::kMillisecond);
