// Counting throughput: a generated FASTQ of 2,000,000 150-base reads (a 6 Mbp random genome at 50x with
// 1% substitution errors) counted end to end through the counting threads on 1, 2, 4 and 8 threads.
// Reports reads/s; the file is made once, in the temporary directory, and reused by later runs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../tests/common/ReadSimulator.h"
#include "platform/AbortState.h"
#include "platform/TempDirectory.h"
#include "platform/WorkerThreads.h"
#include "seqio/BufferedReader.h"
#include "seqio/SeqFiles.h"
#include "tables/MerTables.h"
#include "varnok/CountingThread.h"
#include "varnok/RunCounters.h"

namespace {

constexpr size_t noOfReads = 2000000;
constexpr size_t readLength = 150;
constexpr size_t genomeLength = 6000000;
constexpr int32_t merSize = 25;

const std::string& ReadsFile() {
    static const std::string fileName = [] {
        std::string name = (std::filesystem::temp_directory_path() / "varnok-counting-bench.fq").string();
        if (std::filesystem::exists(name)) return name;
        TestSupport::ReadSimulator sim(50);
        const std::string genome = sim.RandomBases(genomeLength);
        const std::string quality(readLength, 'I');
        std::ofstream out(name + ".new");
        for (size_t done = 0; done < noOfReads; done += 10000) {
            size_t r = done;
            for (const auto& read : sim.Reads(genome, 10000, readLength, 0.01))
                out << "@r" << r++ << "\n" << read << "\n+\n" << quality << "\n";
        }
        out.close();
        std::filesystem::rename(name + ".new", name);
        return name;
    }();
    return fileName;
}

// Arguments: threads, and 1 to split the same table space into 23 partitions of 1M slots (16 singleton
// partitions) instead of one partition of 22.5M slots with one singleton table.
void BM_CountingThreads(benchmark::State& state) {
    const int32_t noThreads = static_cast<int32_t>(state.range(0));
    MerCollections::MerTablesSettings settings = MerCollections::MerTablesSettings::Defaults();
    if (state.range(1)) settings.minTableSize = settings.maxTableSize = 1000000;
    const std::string& readsFN = ReadsFile();
    CommonCode::TempDirectory tempDir(std::filesystem::temp_directory_path().string());
    for (auto _ : state) {
        state.PauseTiming();
        CommonCode::AbortState abort;
        Varnok::RunCounters counters;
        auto tables =
            std::make_unique<MerCollections::MerTables>(int64_t{genomeLength} * 3, merSize, tempDir.Path(),
                                                        noThreads, true, false, true, abort, settings);
        state.ResumeTiming();

        CommonCode::BufferedReader reader(CommonCode::SeqFiles::formatFastq, readsFN);
        CommonCode::WorkerThreads::RunAll(noThreads, abort, [&](int32_t t) {
            Varnok::CountingThread::Run(
                Varnok::CountingThreadParams(&reader, t, merSize, tables.get(), &counters, &abort));
        });
        reader.Close();

        state.PauseTiming();
        abort.RethrowIfAborted();
        if (counters.totalReads.load() != static_cast<int64_t>(noOfReads))
            state.SkipWithError("not every read was counted");
        tables.reset();
        state.ResumeTiming();
    }
    state.counters["reads/s"] =
        benchmark::Counter(static_cast<double>(noOfReads) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CountingThreads)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
