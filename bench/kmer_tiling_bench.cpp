// Tiling throughput: GenerateMersFromRead over 150-base reads, as the counting threads call it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/common/ReadSimulator.h"
#include "kmer/kMers.h"
#include "seqio/Sequence.h"

namespace {

constexpr size_t readLength = 150;
constexpr size_t noOfReads = 4096;

// Builds the reads once, outside the timed loop. Bases turn into N after the simulator has put in
// its 1% substitutions, drawing from the simulator's own seeded generator. With nRate 0 the test
// never holds, as the draws start at 0, so such reads get no N here.
std::vector<CommonCode::Sequence> MakeReads(double nRate) {
    TestSupport::ReadSimulator sim(2024);
    std::string genome = sim.RandomBases(200000);
    std::vector<CommonCode::Sequence> reads;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (auto& r : sim.Reads(genome, noOfReads, readLength, 0.01)) {
        for (auto& c : r)
            if (unit(sim.Rng()) < nRate) c = 'N';
        reads.emplace_back(r);
    }
    return reads;
}

// Arguments: k, and the rate of N bases in per mille.
void BM_GenerateMersFromRead(benchmark::State& state) {
    const int32_t k = static_cast<int32_t>(state.range(0));
    const auto reads = MakeReads(static_cast<double>(state.range(1)) / 1000.0);
    std::vector<uint64_t> merSet;
    std::vector<uint8_t> merValid;
    size_t next = 0;
    for (auto _ : state) {
        int32_t count = CommonCode::kMers::GenerateMersFromRead(reads[next].View(), k, merSet, merValid);
        benchmark::DoNotOptimize(count);
        benchmark::DoNotOptimize(merSet.data());
        benchmark::ClobberMemory();
        // Each iteration tiles one read and wraps round after 4096, while merSet and merValid are
        // reused from read to read.
        next = (next + 1) % reads.size();
    }
    state.counters["bases/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * readLength), benchmark::Counter::kIsRate);
}

// The second argument is per mille: 5 gives about 0.75 N per 150-base read, 20 about 3.
BENCHMARK(BM_GenerateMersFromRead)
    ->Args({25, 0})
    ->Args({31, 0})
    ->Args({25, 5})
    ->Args({25, 20})
    ->Args({15, 0});

} // namespace
