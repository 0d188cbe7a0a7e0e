// Read throughput: BufferedReader.ReadReads in batches of 1000 with headers and bases only, and FillBatch in
// batches of the binning stage's size (as its threads call it), over a generated FASTQ of 150-base reads,
// plain and gzipped (and the same reads as FASTA), with `cat`, `zcat` and `igzip -dc` (the codec alone, from
// the isal package, skipped without it) over the same files in the same run as peers. VARNOK_BENCH_MB sets
// the size of the uncompressed file (default 1024); the files live in the temporary directory and are removed
// at exit.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../tests/common/ReadSimulator.h"
#include "platform/WorkerThreads.h"
#include "seqio/BufferedReader.h"
#include "seqio/ReadBatch.h"
#include "seqio/SeqFiles.h"

namespace {

struct BenchFiles {
    std::filesystem::path dir;
    std::string fastqFN, gzipFN, fastaFN, fastaGzipFN;
    size_t fastqBytes = 0, fastaBytes = 0;

    BenchFiles() {
        const char* mb = std::getenv("VARNOK_BENCH_MB");
        // The shift turns megabytes into bytes: the default 1024 becomes 1,073,741,824.
        const size_t target = static_cast<size_t>(mb ? std::atol(mb) : 1024) << 20;
        // The process id keeps benchmark processes that run at the same time out of each other's
        // files.
        dir = std::filesystem::temp_directory_path() / ("varnok_seqio_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        fastqFN = (dir / "reads.fq").string();
        gzipFN = (dir / "reads.fq.gz").string();
        fastaFN = (dir / "reads.fa").string();
        fastaGzipFN = (dir / "reads.fa.gz").string();

        // Reads from a 10 Mb genome with 1% errors; binned qualities as modern instruments write them.
        TestSupport::ReadSimulator sim(42);
        std::string genome = sim.RandomBases(10000000);
        // The 200,000 simulated reads are used in rotation until the text is long enough; names
        // and qualities are made anew for each record.
        std::vector<std::string> pool = sim.Reads(genome, 200000, 150, 0.01);
        std::string fastq, fasta;
        // The loop checks the size before it appends, so the text can pass the target by up to one
        // record; the spare 1000 bytes take that without a reallocation.
        fastq.reserve(target + 1000);
        const char bins[] = "FFFFFFFFFFFFF:,#";
        std::string quals(150, 'F');
        for (size_t i = 0; fastq.size() < target; ++i) {
            const std::string& read = pool[i % pool.size()];
            // The mask gives an index from 0 to 15 into bins, so the qualities are mostly F.
            for (auto& q : quals)
                q = bins[sim.Rng()() & 15];
            std::string name =
                "SIM:1:FCX:1:" + std::to_string(i) + ":" + std::to_string(i % 30000) + " 1:N:0:ATCACG";
            fastq.append("@").append(name).append("\n").append(read).append("\n+\n").append(quals).append(
                "\n");
            // FASTA text stops at half the target. Sequence lines are wrapped at 60 bases, so a
            // 150-base read takes lines of 60, 60 and 30; append clips the last one at the end of
            // the read.
            if (fasta.size() < target / 2) {
                fasta.append(">").append(name).append("\n");
                for (size_t p = 0; p < read.size(); p += 60)
                    fasta.append(read, p, 60).append("\n");
            }
        }
        fastqBytes = fastq.size();
        fastaBytes = fasta.size();
        std::ofstream(fastqFN, std::ios::binary) << fastq;
        std::ofstream(fastaFN, std::ios::binary) << fasta;
        std::ofstream(gzipFN, std::ios::binary) << GzipParallel(fastq);
        std::ofstream(fastaGzipFN, std::ios::binary) << GzipParallel(fasta);
    }
    ~BenchFiles() { std::filesystem::remove_all(dir); }

    // Level 6 in 16 MB members compressed on several threads (the file is then multi-member, like bgzip's).
    static std::string GzipParallel(const std::string& text) {
        constexpr size_t member = 16 << 20;
        std::vector<std::string> parts((text.size() + member - 1) / member);
        CommonCode::WorkerThreads::ForEach(8, parts.size(), [&](size_t p, int32_t) {
            z_stream z{};
            deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
            size_t length = std::min(member, text.size() - p * member);
            parts[p].resize(deflateBound(&z, length) + 64);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + p * member));
            z.avail_in = static_cast<uInt>(length);
            z.next_out = reinterpret_cast<Bytef*>(parts[p].data());
            z.avail_out = static_cast<uInt>(parts[p].size());
            deflate(&z, Z_FINISH);
            parts[p].resize(z.total_out);
            deflateEnd(&z);
        });
        std::string out;
        for (auto& p : parts)
            out += p;
        return out;
    }
};

// The first call generates the files, which can take a while. The benchmarks call this while
// forming arguments, before their timed loops begin.
BenchFiles& Files() {
    static BenchFiles files;
    return files;
}

void ReadAll(benchmark::State& state, CommonCode::ReadFormat format, const std::string& fn, size_t bytes) {
    std::vector<CommonCode::Sequence> headers(1000, CommonCode::Sequence(100)),
        seqs(1000, CommonCode::Sequence(300));
    int64_t reads = 0;
    for (auto _ : state) {
        CommonCode::BufferedReader reader(format, fn);
        for (;;) {
            std::lock_guard<std::mutex> guard(reader.readerLock);
            int32_t n = reader.ReadReads(1000, headers, seqs, nullptr, nullptr);
            reads += n;
            if (n < 1000) break;
        }
        reader.Close();
        benchmark::DoNotOptimize(headers[0].Bases.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["reads"] = static_cast<double>(reads) / static_cast<double>(state.iterations());
}

// The bases of every read, as one binning thread takes them: the inflate runs on the reader's fill thread.
void FillAll(benchmark::State& state, CommonCode::ReadFormat format, const std::string& fn, size_t bytes) {
    CommonCode::ReadBatch batch;
    int64_t pieces = 0;
    for (auto _ : state) {
        CommonCode::BufferedReader reader(format, fn);
        while (const int32_t n = reader.FillBatch(batch, 24))
            pieces += n;
        reader.Close();
        benchmark::DoNotOptimize(batch.Bases(0).data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["reads"] = static_cast<double>(pieces) / static_cast<double>(state.iterations());
}

// Times a command run through the system shell, including the start of its processes. The work
// happens in child processes, so only wall time reflects it; a non-zero exit status marks the
// benchmark as failed.
void Shell(benchmark::State& state, const std::string& command, size_t bytes) {
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_ReadReadsFastq(benchmark::State& state) {
    ReadAll(state, CommonCode::ReadFormat::fastq, Files().fastqFN, Files().fastqBytes);
}
void BM_CatFastq(benchmark::State& state) {
    Shell(state, "cat " + Files().fastqFN + " > /dev/null", Files().fastqBytes);
}
void BM_ReadReadsFastqGzip(benchmark::State& state) {
    ReadAll(state, CommonCode::ReadFormat::fastq, Files().gzipFN, Files().fastqBytes);
}
void BM_ZcatFastqGzip(benchmark::State& state) {
    Shell(state, "zcat " + Files().gzipFN + " > /dev/null", Files().fastqBytes);
}
void BM_FillBatchFastqGzip(benchmark::State& state) {
    FillAll(state, CommonCode::ReadFormat::fastq, Files().gzipFN, Files().fastqBytes);
}
void BM_IgzipFastqGzip(benchmark::State& state) {
    if (std::system("command -v igzip > /dev/null") != 0) {
        state.SkipWithError("igzip is not installed (Debian package isal)");
        return;
    }
    Shell(state, "igzip -dc " + Files().gzipFN + " > /dev/null", Files().fastqBytes);
}
void BM_ReadReadsFasta(benchmark::State& state) {
    ReadAll(state, CommonCode::ReadFormat::fasta, Files().fastaFN, Files().fastaBytes);
}

void BM_ReadReadsFastaGzip(benchmark::State& state) {
    ReadAll(state, CommonCode::ReadFormat::fasta, Files().fastaGzipFN, Files().fastaBytes);
}
void BM_ZcatFastaGzip(benchmark::State& state) {
    Shell(state, "zcat " + Files().fastaGzipFN + " > /dev/null", Files().fastaBytes);
}

// Bytes per second are of uncompressed text in every line; times are wall clock.
BENCHMARK(BM_CatFastq)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadReadsFastq)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZcatFastqGzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ReadReadsFastqGzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_IgzipFastqGzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FillBatchFastqGzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadReadsFasta)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZcatFastaGzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ReadReadsFastaGzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
