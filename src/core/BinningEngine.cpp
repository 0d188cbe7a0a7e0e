#include "core/BinningEngine.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>

#include "core/BackgroundSpiller.h"
#include "core/BinCounter.h"
#include "core/BucketLayout.h"
#include "core/BucketWriter.h"
#include "core/ChunkPool.h"
#include "core/ChunkStore.h"
#include "core/EngineMemory.h"
#include "core/MerWord.h"
#include "core/MinimizerScheme.h"
#include "core/SpillFile.h"
#include "core/SuperMerBinner.h"
#include "platform/MemoryRelease.h"
#include "platform/Stopwatch.h"
#include "platform/VarnokError.h"
#include "platform/WorkerThreads.h"
#include "seqio/BufferedReader.h"
#include "seqio/ReadBatch.h"
#include "seqio/SeqFiles.h"

namespace MerCollections {

std::unique_ptr<CountingEngine> MakeBinningEngine() {
    return std::make_unique<BinningEngine>();
}

namespace {

// A binning thread's batch and cutter, kept from file to file.
struct BinningThread {
    BinningThread(int32_t batchBases, const MinimizerScheme& scheme, ChunkStore& bins)
        : batch(batchBases), binner(scheme, bins, batchBases) {}
    CommonCode::ReadBatch batch;
    SuperMerBinner binner;
};

struct FileStatistics {
    int64_t reads = 0, tiledMers = 0, validMers = 0, nMers = 0;
};

// Bins the reads of one file until it ends. The statistics are those of whole reads: a read and its one
// extra tiled count (a read of at least k bases) go with its first piece; a window repeats the k - 1
// bases before it, counted once, with the piece before.
void BinFile(CommonCode::BufferedReader& reader, BinningThread& thread, int32_t merSize,
             Varnok::RunCounters& counters, const CommonCode::AbortState& abort) {
    FileStatistics stats;
    CommonCode::ReadBatch& batch = thread.batch;
    while (!abort.Aborting()) {
        {
            std::lock_guard<std::mutex> guard(reader.readerLock);
            if (reader.FillBatch(batch, merSize - 1) == 0) break;
            counters.progressReads.fetch_add(batch.NoRecordsStarted(), std::memory_order_relaxed);
        }
        int64_t bases = 0;
        for (int32_t p = 0; p < batch.NoPieces(); ++p) {
            const std::string_view piece = batch.Bases(p);
            const auto size = static_cast<int64_t>(piece.size());
            const bool startsRecord = batch.PieceAt(p).startsRecord;
            bases += size - (startsRecord ? 0 : merSize - 1);
            if (startsRecord) {
                ++stats.reads;
                if (size >= merSize) ++stats.tiledMers;
            }
            if (size < merSize) continue;
            const int64_t positions = size - merSize + 1;
            const int64_t valid = thread.binner.AddPiece(piece);
            stats.tiledMers += positions;
            stats.validMers += valid;
            stats.nMers += positions - valid;
        }
        counters.progressBases.fetch_add(bases, std::memory_order_relaxed);
    }
    counters.totalReads.fetch_add(stats.reads, std::memory_order_relaxed);
    counters.totalTiledMers.fetch_add(stats.tiledMers, std::memory_order_relaxed);
    counters.totalNMers.fetch_add(stats.nMers, std::memory_order_relaxed);
    counters.totalValidMers.fetch_add(stats.validMers, std::memory_order_relaxed);
}

std::string MiB(int64_t bytes) {
    return std::to_string((bytes + (int64_t{1} << 20) - 1) >> 20) + " MiB";
}

} // namespace

EngineTimings BinningEngine::Count(const EngineSettings& settings, const std::vector<EngineFile>& files,
                                   Varnok::CountSink& sink, Varnok::RunCounters& counters,
                                   EngineEvents* events, CommonCode::AbortState& abort) {
    const EngineMemory plan = EngineMemory::Plan(settings);
    const int32_t k = settings.merSize;
    const int32_t threads = std::max(1, settings.noThreads);
    const int32_t batchBases =
        std::max(settings.batchBases > 0 ? settings.batchBases : CommonCode::ReadBatch::defaultMaxBases, k);
    EngineTimings timings;
    CommonCode::Stopwatch binningTimer, countingTimer, writingTimer;

    ChunkPool pool(plan.poolBytes, plan.chunkBytes);
    std::optional<SpillFile> spillFile;
    if (settings.mayUseDisk) spillFile.emplace(settings.tempDir + "bins");
    SpillFile* spill = spillFile ? &*spillFile : nullptr;
    ChunkStore bins(pool, spill, plan.noOfBins);
    ChunkStore buckets(pool, spill, plan.noOfBuckets);
    const auto spillLargest = [&]() -> bool {
        const auto [bin, binChunks] = bins.LargestInMemory();
        const auto [bucket, bucketChunks] = buckets.LargestInMemory();
        if (binChunks == 0 && bucketChunks == 0) return false;
        if (!spill) {
            // What the bins of the whole input would take, from the share of it read so far.
            const double read = static_cast<double>(counters.inputBytesRead.load(std::memory_order_relaxed));
            const double input = static_cast<double>(counters.inputBytes.load(std::memory_order_relaxed));
            const double growth = read > 0 && input > read ? input / read : 2.0;
            const auto needed =
                static_cast<int64_t>(static_cast<double>(settings.memoryBudget) +
                                     static_cast<double>(pool.LimitBytes()) * (growth * 1.25 - 1));
            throw CommonCode::VarnokError(
                "the memory budget of " + MiB(settings.memoryBudget) +
                " is too small to count without temporary files (-noflush): give -mem " +
                std::to_string((needed >> 20) + 1) + "M or more, or leave -noflush out");
        }
        if (binChunks >= bucketChunks)
            bins.Spill(bin);
        else
            buckets.Spill(bucket);
        return true;
    };
    pool.SetSpiller(spillLargest);
    std::optional<BackgroundSpiller> backgroundSpiller;
    if (spill) backgroundSpiller.emplace(pool, spillLargest, abort);
    counters.noOfBins.store(plan.noOfBins, std::memory_order_relaxed);
    if (std::getenv("VARNOK_PLAN"))
        std::fprintf(stderr,
                     "plan: distinct %.0f, bins %d, buckets %d, chunk %d, table bits %d, pool %lld MiB\n",
                     settings.estimatedDistinct, plan.noOfBins, plan.noOfBuckets, plan.chunkBytes,
                     plan.maxTableBits, static_cast<long long>(plan.poolBytes >> 20));

    // Binning: every file once, on every thread.
    const MinimizerScheme scheme = MinimizerScheme::For(k, plan.noOfBins);
    binningTimer.Start();
    {
        std::vector<std::unique_ptr<BinningThread>> binning;
        for (int32_t t = 0; t < threads; ++t)
            binning.push_back(std::make_unique<BinningThread>(batchBases, scheme, bins));
        counters.phase.store(static_cast<int32_t>(Varnok::RunPhase::counting), std::memory_order_relaxed);
        for (size_t f = 0; f < files.size(); ++f) {
            const EngineFile& file = files[f];
            counters.fileNo.store(static_cast<int32_t>(f + 1), std::memory_order_relaxed);
            if (file.format == CommonCode::SeqFiles::formatUnknown) continue;
            if (events) events->FileStarted(file.path);
            CommonCode::BufferedReader reader(file.format, file.path, &counters.inputBytesRead);
            // The threads share the file's reader: each takes the next batch under its lock.
            CommonCode::WorkerThreads::OnEach(threads, abort, [&](int32_t t) {
                BinFile(reader, *binning[static_cast<size_t>(t)], k, counters, abort);
            });
            reader.Close();
            if (events && !reader.Warning().empty()) events->Warning(reader.Warning());
        }
        for (auto& thread : binning)
            thread->binner.Flush();
    }
    binningTimer.Stop();
    CommonCode::ReleaseFreedMemory();

    // Counting and writing, compiled for the run's k-mer width: 64-bit words up to k = 31, 128-bit above.
    const auto countAndWrite = [&](auto wordOfTheRun) {
        using Word = decltype(wordOfTheRun);
        // Counting: bins largest first, one thread a bin.
        countingTimer.Start();
        counters.phase.store(static_cast<int32_t>(Varnok::RunPhase::sorting), std::memory_order_relaxed);
        std::vector<int32_t> order(static_cast<size_t>(plan.noOfBins));
        std::iota(order.begin(), order.end(), 0);
        {
            std::vector<int64_t> bytes(order.size());
            for (int32_t b = 0; b < plan.noOfBins; ++b)
                bytes[static_cast<size_t>(b)] = bins.StreamBytes(b);
            std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
                return bytes[static_cast<size_t>(a)] > bytes[static_cast<size_t>(b)];
            });
        }
        const BucketLayout layout(k, plan.noOfBuckets, settings.distinctSample);
        BinCountSettings countSettings;
        countSettings.merSize = k;
        countSettings.canonical = settings.canonical;
        countSettings.minCount = settings.dropSingletons ? std::max(settings.minCount, 2) : settings.minCount;
        countSettings.maxTableBits = plan.maxTableBits;
        countSettings.startCount = settings.startCount;
        // The bins being counted hold half the pool at most, the rest is for the buckets' chunks.
        if (spill) countSettings.maxBinChunksInMemory = pool.LimitBytes() / pool.ChunkBytes() / (2 * threads);
        std::mutex countersLock;
        std::vector<std::atomic<int64_t>> entriesPerBucket(static_cast<size_t>(plan.noOfBuckets));
        // A counter for each thread, made by the thread on its first bin (a thread that gets none makes
        // none), and flushed by it once the bins are all counted.
        std::vector<std::unique_ptr<BinCounterOf<Word>>> binCounters(static_cast<size_t>(threads));
        CommonCode::WorkerThreads::ForEach(threads, order.size(), abort, [&](size_t i, int32_t t) {
            std::unique_ptr<BinCounterOf<Word>>& counter = binCounters[static_cast<size_t>(t)];
            if (!counter)
                counter = std::make_unique<BinCounterOf<Word>>(
                    countSettings, bins, buckets, layout, counters.merge, countersLock, entriesPerBucket);
            counter->CountBin(order[i]);
            counters.binsCounted.fetch_add(1, std::memory_order_relaxed);
        });
        CommonCode::WorkerThreads::OnEach(threads, abort, [&](int32_t t) {
            std::unique_ptr<BinCounterOf<Word>>& counter = binCounters[static_cast<size_t>(t)];
            if (!counter) return;
            counter->Flush();
            counter.reset();
        });
        binCounters.clear();
        countingTimer.Stop();
        CommonCode::ReleaseFreedMemory();

        // Writing: the buckets in order.
        writingTimer.Start();
        counters.writingPhase.store(true, std::memory_order_relaxed);
        counters.phase.store(static_cast<int32_t>(Varnok::RunPhase::merging), std::memory_order_relaxed);
        counters.noOfBuckets.store(plan.noOfBuckets, std::memory_order_relaxed);
        std::vector<int64_t> bucketEntries(entriesPerBucket.size());
        int64_t largestBucket = 1;
        for (size_t b = 0; b < bucketEntries.size(); ++b) {
            bucketEntries[b] = entriesPerBucket[b].load(std::memory_order_relaxed);
            largestBucket = std::max<int64_t>(
                largestBucket,
                bucketEntries[b] * static_cast<int64_t>(sizeof(typename MerWord<Word>::Entry)));
        }
        BucketWriterOf<Word> writer(buckets, bucketEntries, k, sink, abort, &counters.bucketsWritten);
        const auto writers =
            static_cast<int32_t>(std::clamp<int64_t>(plan.writerBytes / (2 * largestBucket), 1, threads));
        std::vector<typename BucketWriterOf<Word>::Buffers> writerBuffers(static_cast<size_t>(writers));
        CommonCode::WorkerThreads::ForEach(
            writers, static_cast<size_t>(writer.NoOfBuckets()), abort, [&](size_t bucket, int32_t t) {
                writer.Write(static_cast<int32_t>(bucket), writerBuffers[static_cast<size_t>(t)]);
            });
        writer.Finish();
        writingTimer.Stop();
    };
    if (k <= MerWord<uint64_t>::maxMerSize)
        countAndWrite(uint64_t{0});
    else
        countAndWrite(CommonCode::LongMer{0});
    if (spill) counters.peakSpillBytes.store(spill->PeakBytes(), std::memory_order_relaxed);

    timings.binning = binningTimer.ElapsedSeconds();
    timings.counting = countingTimer.ElapsedSeconds();
    timings.writing = writingTimer.ElapsedSeconds();
    return timings;
}

} // namespace MerCollections
