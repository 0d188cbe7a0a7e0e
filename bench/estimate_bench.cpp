// Speed of the estimates a run makes before counting: HyperLogLog additions (k-mers/s), the uncompressed
// size of a gzip file from its start (time per file; 64 MB of FASTQ text, level 6), and the distinct-k-mer
// sample over a FASTQ file (bases/s, one thread).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "../tests/common/UniformFastq.h"
#include "kmer/DistinctMerEstimator.h"
#include "seqio/DistinctMerSample.h"
#include "seqio/InputSizeEstimate.h"

namespace {

// Generated once per process in the temporary directory, removed at exit.
struct BenchFiles {
    std::string dir =
        std::filesystem::temp_directory_path() / ("varnok_estimate_bench_" + std::to_string(::getpid()));
    std::string plain = dir + "/reads.fq";
    std::string gz = dir + "/reads.fq.gz";
    BenchFiles() {
        std::filesystem::create_directories(dir);
        const std::string text = TestSupport::UniformFastq(64000000, 1);
        std::ofstream(plain, std::ios::binary) << text;
        gzFile out = gzopen(gz.c_str(), "wb6");
        gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
        gzclose(out);
    }
    ~BenchFiles() { std::filesystem::remove_all(dir); }
    static BenchFiles& Get() {
        static BenchFiles files;
        return files;
    }
};

void BM_DistinctMerEstimatorAdd(benchmark::State& state) {
    std::mt19937_64 rng(2);
    std::vector<uint64_t> mers(size_t{1} << 22);
    for (uint64_t& m : mers)
        m = rng() & ~uint64_t{(1 << 14) - 1};
    CommonCode::DistinctMerEstimator estimator;
    for (auto _ : state) {
        for (uint64_t m : mers)
            estimator.Add(m);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(estimator.Estimate());
    state.counters["k-mers/s"] = benchmark::Counter(static_cast<double>(state.iterations() * mers.size()),
                                                    benchmark::Counter::kIsRate);
}

void BM_InputSizeEstimateGzip(benchmark::State& state) {
    const std::string& gz = BenchFiles::Get().gz;
    for (auto _ : state)
        benchmark::DoNotOptimize(CommonCode::InputSizeEstimate::Estimate(gz).textBytes);
}

void BM_DistinctMerSample(benchmark::State& state) {
    const std::string& plain = BenchFiles::Get().plain;
    int64_t bases = 0;
    for (auto _ : state)
        bases += CommonCode::DistinctMerSample::Sample({plain}, CommonCode::ReadFormat::fastq, 25, true, int64_t{1} << 40).bases;
    state.counters["bases/s"] = benchmark::Counter(static_cast<double>(bases), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_DistinctMerEstimatorAdd);
BENCHMARK(BM_InputSizeEstimateGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctMerSample)->Unit(benchmark::kMillisecond);
