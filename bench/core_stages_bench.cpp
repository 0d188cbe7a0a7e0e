// The counting core's stages one at a time, on one thread, from reads of a random 4 Mbp genome at 10x
// with 1% errors: binning (ns per base: parse, roll canonical m-mers, window minimum, cut and pack
// super-k-mers), counting the bins in the private table (ns per k-mer occurrence; 64-bit words for k <= 31,
// 128-bit ones above), and sorting one range bucket (bytes per second of 16-byte entries, and of the
// 24-byte ones of long k-mers). Arguments: k (and for the sort, entries per bucket). The counting runs
// also on deep reads (set 1: a 2 Mbp genome at 30x with 0.2% errors in 128 bins), whose bins repeat
// each k-mer about as often and hold about as many distinct k-mers as those of a 30x run of a large
// genome in 4096 bins.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../tests/common/ReadSimulator.h"
#include "core/BinCounter.h"
#include "core/BucketLayout.h"
#include "core/BucketWriter.h"
#include "core/ChunkPool.h"
#include "core/ChunkStore.h"
#include "core/MinimizerScheme.h"
#include "core/SuperMerBinner.h"
#include "table/CountTableFile.h"
#include "table/TableTotals.h"

namespace {

using namespace MerCollections;

constexpr int32_t noOfBins = 512;

const std::vector<std::string>& Reads() {
    static const std::vector<std::string> reads = [] {
        TestSupport::ReadSimulator sim(2026);
        const std::string genome = sim.RandomBases(4000000);
        return sim.Reads(genome, 4000000 * 10 / 150, 150, 0.01);
    }();
    return reads;
}

const std::vector<std::string>& DeepReads() {
    static const std::vector<std::string> reads = [] {
        TestSupport::ReadSimulator sim(2027);
        const std::string genome = sim.RandomBases(2000000);
        return sim.Reads(genome, 2000000 * 30 / 150, 150, 0.002);
    }();
    return reads;
}

int64_t Bin(const std::vector<std::string>& reads, SuperMerBinner& binner) {
    int64_t bases = 0;
    for (const std::string& read : reads) {
        binner.AddPiece(read);
        bases += static_cast<int64_t>(read.size());
    }
    binner.Flush();
    return bases;
}

void BM_Binning(benchmark::State& state) {
    const auto k = static_cast<int32_t>(state.range(0));
    const auto binsUsed = static_cast<int32_t>(state.range(1));
    const std::vector<std::string>& reads = Reads();
    int64_t bases = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ChunkPool pool(int64_t{2} << 30, 16384);
        ChunkStore bins(pool, nullptr, binsUsed);
        SuperMerBinner binner(MinimizerScheme::For(k, binsUsed), bins, 1 << 18);
        state.ResumeTiming();
        bases += Bin(reads, binner);
        benchmark::DoNotOptimize(bins.StreamBytes(0));
    }
    // Seconds per 10^9 bases: nanoseconds per base.
    state.counters["ns_per_base"] = benchmark::Counter(
        static_cast<double>(bases) / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// k, and the bins: 512, and the 4096 of a run of a few hundred million distinct k-mers.
BENCHMARK(BM_Binning)
    ->ArgsProduct({{17, 25, 31, 41, 63}, {noOfBins, 4096}})
    ->Unit(benchmark::kMillisecond);

// Arguments: k, the read set (0: Reads, 1: DeepReads).
template <class Word> void BM_BinCounting(benchmark::State& state) {
    const auto k = static_cast<int32_t>(state.range(0));
    const bool deep = state.range(1) != 0;
    const std::vector<std::string>& reads = deep ? DeepReads() : Reads();
    const int32_t noBins = deep ? 128 : noOfBins, noBuckets = deep ? 2048 : 256;
    int64_t occurrences = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ChunkPool pool(int64_t{4} << 30, 16384);
        ChunkStore bins(pool, nullptr, noBins);
        ChunkStore buckets(pool, nullptr, noBuckets);
        {
            SuperMerBinner binner(MinimizerScheme::For(k, noBins), bins, 1 << 18);
            Bin(reads, binner);
        }
        const BucketLayout layout(k, noBuckets, {});
        Varnok::TableTotals counters;
        std::mutex lock;
        BinCountSettings settings;
        settings.merSize = k;
        settings.maxTableBits = 17;
        std::vector<std::atomic<int64_t>> entriesPerBucket(static_cast<size_t>(noBuckets));
        BinCounterOf<Word> counter(settings, bins, buckets, layout, counters, lock, entriesPerBucket);
        state.ResumeTiming();
        for (int32_t b = 0; b < noBins; ++b)
            counter.CountBin(b);
        counter.Flush();
        occurrences += counters.totalMersWritten.load();
    }
    state.counters["ns_per_occurrence"] = benchmark::Counter(
        static_cast<double>(occurrences) / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BinCounting<uint64_t>)->ArgsProduct({{17, 25, 31}, {0, 1}})->Unit(benchmark::kMillisecond);
// Long k-mers (128-bit words): k = 41 of the narrow bucket entries, 55 of the wide ones, 63 of the long.
BENCHMARK(BM_BinCounting<CommonCode::LongMer>)
    ->ArgsProduct({{32, 41, 55}, {0}})
    ->Args({41, 1})
    ->Args({63, 1})
    ->Unit(benchmark::kMillisecond);

void BM_BucketSort(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    std::mt19937_64 rng(7);
    std::vector<Varnok::CountTableEntry> original(n);
    // One bucket's k-mers: a common 10-bit prefix, the rest random (k = 25: 50 bits).
    for (auto& e : original)
        e = {((uint64_t{0x2A5} << 54) | (rng() >> 10)) & ~((uint64_t{1} << 14) - 1), 1, 0};
    std::vector<Varnok::CountTableEntry> entries, scratch;
    for (auto _ : state) {
        entries = original;
        BucketWriter::Sort(entries, scratch);
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * sizeof(Varnok::CountTableEntry)));
}
BENCHMARK(BM_BucketSort)->Arg(1 << 14)->Arg(1 << 17)->Arg(1 << 20);

void BM_LongBucketSort(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    std::mt19937_64 rng(7);
    std::vector<Varnok::LongCountTableEntry> original(n);
    // One bucket's long k-mers: a common 10-bit prefix, the rest random (k = 41: 82 bits).
    for (auto& e : original)
        e = {(uint64_t{0x2A5} << 54) | (rng() >> 10), rng() & ~((uint64_t{1} << 46) - 1), 1, 0};
    std::vector<Varnok::LongCountTableEntry> entries, scratch;
    for (auto _ : state) {
        entries = original;
        LongBucketWriter::Sort(entries, scratch);
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * n * sizeof(Varnok::LongCountTableEntry)));
}
BENCHMARK(BM_LongBucketSort)->Arg(1 << 14)->Arg(1 << 17)->Arg(1 << 20);

} // namespace
