// Counting throughput: AddOrIncrement over the k-mers of simulated reads (a 2 Mbp random genome at 30x,
// 150-base reads, 1% substitutions: most distinct k-mers are singletons, most occurrences repeats), on 1, 2,
// 4 and 8 counting threads that take batches of 1000 reads as the counting threads of a run do.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../tests/common/ReadSimulator.h"
#include "kmer/kMers.h"
#include "tables/MerTables.h"

namespace {

constexpr int32_t merSize = 25;
constexpr size_t genomeLength = 2000000;
constexpr size_t readLength = 150;
constexpr size_t coverage = 30;
constexpr size_t batchReads = 1000;

// The valid k-mers of every read, tiled once, and where each read's k-mers start.
struct TiledReads {
    std::vector<uint64_t> mers;
    std::vector<size_t> readStarts; // one more than the number of reads
    std::vector<uint8_t> valid;     // all set, as long as the longest read
};

const TiledReads& Reads() {
    static const TiledReads tiled = [] {
        TestSupport::ReadSimulator sim(7);
        std::string genome = sim.RandomBases(genomeLength);
        auto reads = sim.Reads(genome, genomeLength * coverage / readLength, readLength, 0.01);
        TiledReads t;
        std::vector<uint64_t> merSet;
        std::vector<uint8_t> merValid;
        for (const auto& r : reads) {
            t.readStarts.push_back(t.mers.size());
            int32_t n = CommonCode::kMers::GenerateMersFromRead(r, merSize, merSet, merValid);
            for (int32_t i = 0; i < n; ++i)
                if (merValid[static_cast<size_t>(i)]) t.mers.push_back(merSet[static_cast<size_t>(i)]);
        }
        t.readStarts.push_back(t.mers.size());
        t.valid.assign(readLength, 1);
        return t;
    }();
    return tiled;
}

// Arguments: the number of threads, and 1 to count each read with AddOrIncrementRead (0: AddOrIncrement
// for each k-mer).
void BM_AddOrIncrement(benchmark::State& state) {
    const auto noThreads = static_cast<int32_t>(state.range(0));
    const bool byRead = state.range(1) != 0;
    const TiledReads& reads = Reads();
    const size_t noReads = reads.readStarts.size() - 1;
    const std::string tempDir = (std::filesystem::temp_directory_path() / "add_or_increment_bench/").string();
    for (auto _ : state) {
        std::filesystem::remove_all(tempDir);
        std::filesystem::create_directories(tempDir);
        // Expected distinct k-mers: the genome's, canonical.
        CommonCode::AbortState abort;
        MerCollections::MerTables tables(static_cast<int64_t>(genomeLength), merSize, tempDir, noThreads,
                                         true, false, true, abort);
        std::atomic<size_t> nextRead{0};
        std::atomic<int32_t> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int32_t threadNo = 0; threadNo < noThreads; ++threadNo) {
            threads.emplace_back([&, threadNo] {
                ready.fetch_add(1);
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                while (true) {
                    tables.SetThreadIdle(threadNo);
                    size_t first = nextRead.fetch_add(batchReads);
                    if (first >= noReads) break;
                    size_t last = std::min(first + batchReads, noReads);
                    for (size_t r = first; r < last; ++r) {
                        tables.PassReadBoundary(threadNo);
                        const size_t from = reads.readStarts[r], to = reads.readStarts[r + 1];
                        if (byRead) {
                            tables.AddOrIncrementRead(reads.mers.data() + from, reads.valid.data(),
                                                      static_cast<int32_t>(to - from), merSize, threadNo);
                        } else {
                            for (size_t i = from; i < to; ++i)
                                tables.AddOrIncrement(reads.mers[i], merSize, threadNo);
                        }
                    }
                }
            });
        }
        while (ready.load() < noThreads)
            std::this_thread::yield();
        auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        for (auto& t : threads)
            t.join();
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        tables.Stabilise();
    }
    std::filesystem::remove_all(tempDir);
    state.counters["occ/s"] =
        benchmark::Counter(static_cast<double>(reads.mers.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["occurrences"] = static_cast<double>(reads.mers.size());
}

BENCHMARK(BM_AddOrIncrement)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"threads", "byRead"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
