// The counting core's stages one at a time, on one thread, from reads of a random 4 Mbp genome at 10x
// with 1% errors: binning (ns per base: parse, roll canonical m-mers, window minimum, cut and pack
// super-k-mers), counting the bins in the private table (ns per k-mer occurrence; 64-bit words for k <= 31,
// 128-bit ones above), and sorting one range bucket (bytes per second of 16-byte entries, and of the
// 24-byte ones of long k-mers). Arguments: k (and for the sort, entries per bucket).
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

template <class Word> void BM_BinCounting(benchmark::State& state) {
    const auto k = static_cast<int32_t>(state.range(0));
    const std::vector<std::string>& reads = Reads();
    int64_t occurrences = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ChunkPool pool(int64_t{4} << 30, 16384);
        ChunkStore bins(pool, nullptr, noOfBins);
        ChunkStore buckets(pool, nullptr, 256);
        {
            SuperMerBinner binner(MinimizerScheme::For(k, noOfBins), bins, 1 << 18);
            Bin(reads, binner);
        }
        const BucketLayout layout(k, 256, {});
        Varnok::TableTotals counters;
        std::mutex lock;
        BinCountSettings settings;
        settings.merSize = k;
        settings.maxTableBits = 17;
        std::vector<std::atomic<int64_t>> entriesPerBucket(256);
        BinCounterOf<Word> counter(settings, bins, buckets, layout, counters, lock, entriesPerBucket);
        state.ResumeTiming();
        for (int32_t b = 0; b < noOfBins; ++b)
            counter.CountBin(b);
        counter.Flush();
        occurrences += counters.totalMersWritten.load();
    }
    state.counters["ns_per_occurrence"] = benchmark::Counter(
        static_cast<double>(occurrences) / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BinCounting<uint64_t>)->Arg(17)->Arg(25)->Arg(31)->Unit(benchmark::kMillisecond);
// Long k-mers (128-bit words): k = 41 of the narrow bucket entries, 55 of the wide ones.
BENCHMARK(BM_BinCounting<CommonCode::LongMer>)->Arg(32)->Arg(41)->Arg(55)->Unit(benchmark::kMillisecond);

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
