// Spill throughput: packing 150-base reads into a SpillBlock, as the first pass of a run does, and tiling
// them back from the 2-bit codes keeping a range of the k-mers, as the later passes do (compare with
// kmer_tiling_bench, the text tiler).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tests/common/ReadSimulator.h"
#include "platform/TempDirectory.h"
#include "varnok/ReadSpill.h"
#include "varnok/SpillBlock.h"

namespace {

constexpr size_t readLength = 150;
constexpr size_t noOfReads = 4096; // 614,400 bases: one block

std::vector<std::string> MakeReads() {
    TestSupport::ReadSimulator sim(2024);
    const std::string genome = sim.RandomBases(200000);
    return sim.Reads(genome, noOfReads, readLength, 0.01);
}

void BM_SpillAddRead(benchmark::State& state) {
    const auto reads = MakeReads();
    CommonCode::TempDirectory dir(std::filesystem::temp_directory_path().string());
    Varnok::ReadSpill spill(dir.Path() + "spill");
    auto block = std::make_unique<Varnok::SpillBlock>();
    for (auto _ : state) {
        block->Clear();
        for (const std::string& read : reads)
            block->AddRead(read, 25, spill);
        benchmark::DoNotOptimize(block->Words());
        benchmark::ClobberMemory();
    }
    state.counters["bases/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * noOfReads * readLength), benchmark::Counter::kIsRate);
}

// Arguments: k, canonical, and whether the range is half the k-mer space (else the whole of it).
void BM_SpillTile(benchmark::State& state) {
    const auto k = static_cast<int32_t>(state.range(0));
    const bool canonical = state.range(1) != 0;
    Varnok::MerRange range;
    if (state.range(2) != 0) range.highest = 0x3fffffffffffffffULL;
    const auto reads = MakeReads();
    CommonCode::TempDirectory dir(std::filesystem::temp_directory_path().string());
    Varnok::ReadSpill spill(dir.Path() + "spill");
    auto block = std::make_unique<Varnok::SpillBlock>();
    for (const std::string& read : reads)
        block->AddRead(read, k, spill);
    std::vector<uint64_t> merSet(Varnok::SpillBlock::maxFragment);
    for (auto _ : state) {
        int64_t firstBase = 0, kept = 0;
        for (int32_t f = 0; f < block->NoFragments(); ++f) {
            kept += block->Tile(firstBase, block->Lengths()[f], k, canonical, range, merSet.data());
            firstBase += block->Lengths()[f];
        }
        benchmark::DoNotOptimize(kept);
        benchmark::ClobberMemory();
    }
    state.counters["bases/s"] = benchmark::Counter(static_cast<double>(state.iterations() * block->NoBases()),
                                                   benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SpillAddRead);
BENCHMARK(BM_SpillTile)->Args({25, 1, 0})->Args({25, 1, 1})->Args({25, 0, 1})->Args({31, 1, 1});

} // namespace
