#include "core/BinningEngine.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>

#include "core/BackgroundSpiller.h"
#include "core/BinCounter.h"
#include "core/BucketLayout.h"
#include "core/BucketWriter.h"
#include "core/ChunkPool.h"
#include "core/ChunkStore.h"
#include "core/EngineKnobs.h"
#include "core/EngineMemory.h"
#include "core/FileReaders.h"
#include "core/InputSample.h"
#include "core/MinimizerScheme.h"
#include "core/SpillFile.h"
#include "core/SuperMerBinner.h"
#include "kmer/MerWord.h"
#include "platform/FileLimits.h"
#include "platform/MemoryBudget.h"
#include "platform/MemoryRelease.h"
#include "platform/Stopwatch.h"
#include "platform/VarnokError.h"
#include "platform/WorkerThreads.h"
#include "seqio/BufferedReader.h"
#include "seqio/ReadBatch.h"
#include "seqio/RecordRoom.h"
#include "seqio/SeqFiles.h"
#include "table/TableTotals.h"

namespace MerCollections {

std::unique_ptr<CountingEngine> MakeCountingEngine() {
    return std::make_unique<BinningEngine>();
}

namespace {

// The library's formats are the readers', value for value.
constexpr CommonCode::ReadFormat ForReaders(Varnok::ReadFormat format) {
    return static_cast<CommonCode::ReadFormat>(format);
}
static_assert(ForReaders(Varnok::ReadFormat::fromStart) == CommonCode::ReadFormat::fromStart &&
              ForReaders(Varnok::ReadFormat::unknown) == CommonCode::ReadFormat::unknown &&
              ForReaders(Varnok::ReadFormat::fasta) == CommonCode::ReadFormat::fasta &&
              ForReaders(Varnok::ReadFormat::fastq) == CommonCode::ReadFormat::fastq);

// A binning thread's batch and cutter, kept from file to file.
struct BinningThread {
    BinningThread(int32_t batchBases, const MinimizerScheme& scheme, ChunkStore& bins)
        : batch(batchBases), binner(scheme, bins, batchBases) {}
    CommonCode::ReadBatch batch;
    SuperMerBinner binner;
};

// The reads and k-mer positions of the input, added by each binning thread once a file.
struct InputTotals {
    std::atomic<int64_t> reads{0}, tiledMers{0}, validMers{0}, nMers{0};
};

// Bins the reads of the files until every one has ended, taking batches from the files open at the time.
// The statistics are those of whole reads: a read and its one extra tiled count (a read of at least k
// bases) go with its first piece; a window repeats the k - 1 bases before it, counted once, with the piece
// before.
void BinFiles(FileReaders& readers, BinningThread& thread, int32_t merSize, Varnok::RunCounters& counters,
              InputTotals& totals, const CommonCode::AbortState& abort) {
    int64_t reads = 0, tiledMers = 0, validMers = 0, nMers = 0;
    CommonCode::ReadBatch& batch = thread.batch;
    FileReaders::Cursor cursor;
    while (!abort.Aborting() && readers.NextBatch(cursor, batch, merSize - 1)) {
        counters.progressReads.fetch_add(batch.NoRecordsStarted(), std::memory_order_relaxed);
        int64_t bases = 0;
        for (int32_t p = 0; p < batch.NoPieces(); ++p) {
            const std::string_view piece = batch.Bases(p);
            const auto size = static_cast<int64_t>(piece.size());
            const bool startsRecord = batch.PieceAt(p).startsRecord;
            bases += size - (startsRecord ? 0 : merSize - 1);
            if (startsRecord) {
                ++reads;
                if (size >= merSize) ++tiledMers;
            }
            if (size < merSize) continue;
            const int64_t positions = size - merSize + 1;
            const int64_t valid = thread.binner.AddPiece(piece);
            tiledMers += positions;
            validMers += valid;
            nMers += positions - valid;
        }
        counters.progressBases.fetch_add(bases, std::memory_order_relaxed);
    }
    totals.reads.fetch_add(reads, std::memory_order_relaxed);
    totals.tiledMers.fetch_add(tiledMers, std::memory_order_relaxed);
    totals.validMers.fetch_add(validMers, std::memory_order_relaxed);
    totals.nMers.fetch_add(nMers, std::memory_order_relaxed);
}

int32_t ReadableFiles(const std::vector<Varnok::InputFile>& files) {
    return static_cast<int32_t>(std::count_if(files.begin(), files.end(), [](const Varnok::InputFile& file) {
        return file.format != Varnok::ReadFormat::unknown;
    }));
}

std::string MiBText(int64_t bytes) {
    return std::to_string((bytes + (int64_t{1} << 20) - 1) >> 20) + " MiB";
}

void SetPhase(Varnok::RunCounters& counters, Varnok::RunPhase phase) {
    counters.phase.store(static_cast<int32_t>(phase), std::memory_order_relaxed);
}

// One run of the engine, in its three stages: Bin (every file once into bins of super-k-mers), CountBins
// (each bin into the range buckets) and WriteTable (the buckets, sorted, to the sink). The pool, the
// stores of bins and buckets and the spill file live as long as the run.
class BinningRun {
public:
    BinningRun(const Varnok::CountOptions& options, const std::string& tempDir, const EngineKnobs& knobs,
               const InputSample& sample, int32_t noOfFiles, Varnok::RunCounters& counters,
               CommonCode::AbortState& abort)
        : options(options), knobs(knobs), sample(sample), counters(counters), abort(abort),
          plan(EngineMemory::Plan(options, knobs, sample.estimatedDistinct, noOfFiles,
                                  sample.codecWindowBytes)),
          threads(std::max(1, options.noThreads)), pool(plan.poolBytes, plan.chunkBytes),
          spillFile(options.mayUseDisk ? std::optional<SpillFile>(std::in_place, tempDir + "bins")
                                       : std::nullopt),
          spill(spillFile ? &*spillFile : nullptr), bins(pool, spill, plan.noOfBins),
          buckets(pool, spill, plan.noOfBuckets) {
        filesToRead = noOfFiles;
        pool.SetSpiller([this] { return SpillLargest(); });
        if (spill)
            backgroundSpiller.emplace(
                pool, [this] { return SpillLargest(); }, abort);
        counters.noOfBins.store(plan.noOfBins, std::memory_order_relaxed);
    }

    void Bin(const std::vector<Varnok::InputFile>& files, Varnok::ProgressObserver* observer);
    template <class Word> void CountBins();
    template <class Word> void WriteTable(Varnok::CountSink& sink);
    Varnok::CountResult Result() const;

private:
    // Frees the pool's largest holder in memory, a bin or a bucket, to the spill file; false when there is
    // none. A run without disk measures instead (MeasureInstead).
    bool SpillLargest();
    // A run without disk whose pool is full goes on to measure what the input needs, keeping nothing it
    // cannot hold: while binning it drops half the bins it keeps (the bins' bytes still add up, and the
    // bins kept, a set chosen by a hash of their number and so a fair share of the k-mers, are then counted
    // for the entries a bin byte gives); while counting it drops the buckets (their bytes add up) and,
    // when they hold nothing, the largest bin not yet counted. False when nothing could be dropped.
    bool MeasureInstead();
    // For a run without disk that outgrew its pool: the smallest budget whose plan's pool holds the bins
    // of the whole input and then, while the bins are counted, the buckets, from what was measured.
    int64_t BudgetWithoutDisk() const;
    // The smallest budget whose plan leaves this much room for long records.
    int64_t BudgetForRecords(int64_t needed) const;
    // The bins in the order they are counted: largest first, so that the last to end is a small one.
    std::vector<int32_t> BinOrder() const;

    const Varnok::CountOptions& options;
    const EngineKnobs& knobs;
    const InputSample& sample;
    Varnok::RunCounters& counters;
    CommonCode::AbortState& abort;
    const EngineMemory plan;
    const int32_t threads;
    ChunkPool pool;
    std::optional<SpillFile> spillFile;
    SpillFile* const spill;
    ChunkStore bins, buckets;
    std::optional<BackgroundSpiller> backgroundSpiller;
    InputTotals inputTotals;
    Varnok::TableTotals tableTotals;                    // added by the counting threads once a bin
    std::vector<std::atomic<int64_t>> entriesPerBucket; // filled by CountBins
    std::optional<BucketLayout> layout;                 // made by CountBins
    std::atomic<bool> binned{false};                    // whether binning has ended, for MeasureInstead
    int32_t filesToRead = 1;
    // Whether the run measures instead of counting (a run without disk that outgrew its pool), and the
    // bins it still keeps: the first keptBins of dropOrder (changed by MeasureInstead only, which runs
    // under the pool's spill lock).
    std::atomic<bool> measuring{false};
    int32_t keptBins = 0;
    std::vector<int32_t> dropOrder;
    CommonCode::Stopwatch binningTimer, countingTimer, writingTimer;
};

bool BinningRun::SpillLargest() {
    if (!spill) return MeasureInstead();
    const auto [bin, binChunks] = bins.LargestInMemory();
    const auto [bucket, bucketChunks] = buckets.LargestInMemory();
    if (binChunks == 0 && bucketChunks == 0) return false;
    if (binChunks >= bucketChunks)
        bins.Spill(bin);
    else
        buckets.Spill(bucket);
    return true;
}

bool BinningRun::MeasureInstead() {
    if (!measuring.exchange(true, std::memory_order_relaxed)) {
        // The bins in an order that has nothing to do with their content: by a mix of their number.
        dropOrder.resize(static_cast<size_t>(bins.NoStreams()));
        std::iota(dropOrder.begin(), dropOrder.end(), 0);
        const auto mix = [](uint64_t x) {
            x = (x ^ (x >> 33)) * 0xff51afd7ed558ccdULL;
            x = (x ^ (x >> 33)) * 0xc4ceb9fe1a85ec53ULL;
            return x ^ (x >> 33);
        };
        std::sort(dropOrder.begin(), dropOrder.end(), [&](int32_t a, int32_t b) {
            return mix(static_cast<uint64_t>(a)) < mix(static_cast<uint64_t>(b));
        });
        keptBins = bins.NoStreams();
    }
    if (!binned.load(std::memory_order_acquire)) {
        while (keptBins > 0) {
            const int32_t before = keptBins;
            keptBins /= 2;
            int64_t released = 0;
            for (int32_t r = keptBins; r < before; ++r)
                released += bins.Drop(dropOrder[static_cast<size_t>(r)]);
            if (released > 0) return true;
        }
        return false;
    }
    int64_t released = 0;
    for (int32_t b = 0; b < buckets.NoStreams(); ++b)
        released += buckets.Drop(b);
    if (released > 0) return true;
    const auto [bin, binChunks] = bins.LargestInMemory();
    return binChunks > 0 && bins.Drop(bin) > 0;
}

int64_t BinningRun::BudgetWithoutDisk() const {
    // The bins' bytes (all of them: a dropped bin's bytes still add up), those of the bins counted whole
    // and the entries' bytes these gave (a dropped bucket's bytes add up too).
    double binBytes = 0, keptBytes = 0, entryBytes = 0;
    std::vector<double> binSizes;
    for (int32_t b = 0; b < bins.NoStreams(); ++b) {
        const auto bytes = static_cast<double>(bins.StreamBytes(b));
        binBytes += bytes;
        binSizes.push_back(bytes);
        if (!bins.Dropped(b)) keptBytes += bytes;
    }
    for (int32_t b = 0; b < buckets.NoStreams(); ++b)
        entryBytes += static_cast<double>(buckets.StreamBytes(b));
    if (keptBytes < binBytes) {
        if (keptBytes > 0) {
            // The entries of all bins at the entries a byte of the bins counted gave, and a twentieth more
            // for the chance of the bins kept.
            entryBytes *= 1.05 * binBytes / keptBytes;
        } else {
            // No bin left to count: the sample's estimate, taken a third higher (it errs low by a fifth on
            // some inputs), at the bytes of the form most entries take (BucketEntry, LongBucketEntry) and a
            // tenth more for those whose counts do not fit it.
            const int32_t k = options.merSize;
            const double bytesPerEntry = 1.1 * (!CommonCode::IsLongMerSize(k) ? 8
                                                : k <= 43                     ? 12
                                                : (127 - 2 * k) / 2 >= 8      ? 16
                                                                              : 24);
            entryBytes = 1.33 * sample.estimatedDistinct * bytesPerEntry;
        }
    }
    // The bins counted first, one a thread, largest first: while they are counted the pool holds them,
    // every other bin and their entries.
    std::sort(binSizes.begin(), binSizes.end(), std::greater<>());
    double firstBins = 0;
    for (size_t b = 0; b < binSizes.size() && b < static_cast<size_t>(threads); ++b)
        firstBins += binSizes[b];
    const double entriesPerBinByte = entryBytes / std::max(binBytes, 1.0);
    // Records and entries do not span chunks: what a chunk leaves unused at its end, as measured (a
    // record's bytes, about the same whatever the chunk's size), with 1% of the chunk on top.
    const double binsUnused = bins.UnusedBytesPerFilledChunk(),
                 entriesUnused = buckets.UnusedBytesPerFilledChunk();
    const auto fits = [&](int64_t budget) {
        Varnok::CountOptions larger = options;
        larger.memoryBudget = budget;
        const EngineMemory p =
            EngineMemory::Plan(larger, knobs, sample.estimatedDistinct, filesToRead, sample.codecWindowBytes);
        const double data =
            0.99 * static_cast<double>(p.chunkBytes - ChunkPool::headerBytes - ChunkPool::tailBytes);
        const double binChunks = binBytes / (data - binsUnused);
        const double entryChunks = entryBytes / (data - entriesUnused);
        // While binning: the bins and every thread's open chunk of each bin. While counting: the bins and
        // their last chunks (from each binning thread, half full on average) and the entries of the first
        // bins counted (more bins share the bytes of as many), or at the end all entries; and every
        // thread's open chunk of each bucket.
        const double binning = binChunks + static_cast<double>(threads) * p.noOfBins;
        const double first = std::min(binBytes, firstBins * plan.noOfBins / std::max(p.noOfBins, 1));
        const double counting = std::max(binChunks + 0.5 * threads * p.noOfBins +
                                             entriesPerBinByte * first / (data - entriesUnused),
                                         entryChunks) +
                                static_cast<double>(threads) * p.noOfBuckets;
        return static_cast<double>(p.poolBytes / p.chunkBytes) >= std::max(binning, counting);
    };
    // A larger budget may plan more bins and buckets, whose open chunks take more of the pool: whether a
    // budget fits does not grow with it step for step, so the budgets are tried in order, in steps of
    // 1 MiB (of a 4096th of the budget given above 4 GiB), up to 256 times the budget given.
    const int64_t step = std::max(int64_t{1} << 20, options.memoryBudget / 4096);
    const int64_t first = options.memoryBudget / step + 1, last = first * 256;
    for (int64_t budget = first; budget < last; ++budget)
        if (fits(budget * step)) return budget * step;
    return last * step;
}

int64_t BinningRun::BudgetForRecords(int64_t needed) const {
    return EngineMemory::BudgetForRecordRoom(options, knobs, sample.estimatedDistinct, filesToRead,
                                             sample.codecWindowBytes, needed);
}

void BinningRun::Bin(const std::vector<Varnok::InputFile>& files, Varnok::ProgressObserver* observer) {
    const int32_t k = options.merSize;
    const int32_t batchBases =
        std::max(knobs.batchBases > 0 ? knobs.batchBases : CommonCode::ReadBatch::defaultMaxBases, k);
    const MinimizerScheme scheme = MinimizerScheme::For(k, plan.noOfBins);
    binningTimer.Start();
    std::vector<std::unique_ptr<BinningThread>> binning;
    for (int32_t t = 0; t < threads; ++t)
        binning.push_back(std::make_unique<BinningThread>(batchBases, scheme, bins));
    std::vector<size_t> readable;
    for (size_t f = 0; f < files.size(); ++f)
        if (files[f].format != Varnok::ReadFormat::unknown) readable.push_back(f);
    // The phase shows a file from its start: the first to be read (the last given when none is read).
    counters.fileNo.store(static_cast<int32_t>(readable.empty() ? files.size() : readable.front() + 1),
                          std::memory_order_relaxed);
    SetPhase(counters, Varnok::RunPhase::binning);
    // The files are read side by side, as many at once as the plan holds readers for and the open-file
    // limit leaves room for beside the descriptors the run opens later (the outputs, their temporary
    // files); each is started in its order (the progress shows the last file started) and closed once its
    // last batch is taken.
    // Declared before the readers, which give it back as they close.
    CommonCode::RecordRoom recordRoom(plan.recordRoomBytes,
                                      [&](int64_t needed) { return BudgetForRecords(needed); });
    constexpr int64_t descriptorsKept = 32;
    const auto mostOpen = static_cast<int32_t>(
        std::clamp<int64_t>(CommonCode::FreeFileDescriptors() - descriptorsKept, 1, plan.noOfReaders));
    FileReaders readers(
        std::move(readable), mostOpen,
        [&](size_t f) {
            return std::make_unique<CommonCode::BufferedReader>(
                ForReaders(files[f].format), files[f].path, &counters.inputBytesRead,
                CommonCode::BufferedReader::defaultBufferSize, &recordRoom);
        },
        [&](size_t f) {
            counters.fileNo.store(static_cast<int32_t>(f + 1), std::memory_order_relaxed);
            if (observer) observer->FileStarted(files[f].path);
        },
        [&](size_t, const CommonCode::BufferedReader& reader) {
            if (observer && !reader.Warning().empty()) observer->Warning(reader.Warning());
        },
        abort);
    CommonCode::WorkerThreads::OnEach(threads, abort, [&](int32_t t) {
        BinFiles(readers, *binning[static_cast<size_t>(t)], k, counters, inputTotals, abort);
    });
    readers.RethrowFailure();
    for (auto& thread : binning)
        thread->binner.Flush();
    binned.store(true, std::memory_order_release);
    binningTimer.Stop();
    CommonCode::ReleaseFreedMemory();
}

std::vector<int32_t> BinningRun::BinOrder() const {
    std::vector<int32_t> order(static_cast<size_t>(plan.noOfBins));
    std::iota(order.begin(), order.end(), 0);
    std::vector<int64_t> bytes(order.size());
    for (int32_t b = 0; b < plan.noOfBins; ++b)
        bytes[static_cast<size_t>(b)] = bins.StreamBytes(b);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return bytes[static_cast<size_t>(a)] > bytes[static_cast<size_t>(b)];
    });
    return order;
}

// Counts the bins, one thread a bin, into the range buckets that the sample's layout gives.
template <class Word> void BinningRun::CountBins() {
    countingTimer.Start();
    SetPhase(counters, Varnok::RunPhase::countingBins);
    const std::vector<int32_t> order = BinOrder();
    layout.emplace(options.merSize, plan.noOfBuckets, sample.distinctSample);
    BinCountSettings countSettings;
    countSettings.merSize = options.merSize;
    countSettings.canonical = options.canonical;
    countSettings.minCount = options.dropSingletons ? std::max(options.minCount, 2) : options.minCount;
    countSettings.maxTableBits = plan.maxTableBits;
    countSettings.scatterBytes = plan.scatterBytes;
    countSettings.startCount = knobs.startCount;
    // The bins being counted hold half the pool at most, the rest is for the buckets' chunks.
    if (spill) countSettings.maxBinChunksInMemory = pool.LimitBytes() / pool.ChunkBytes() / (2 * threads);
    std::mutex totalsLock;
    entriesPerBucket = std::vector<std::atomic<int64_t>>(static_cast<size_t>(plan.noOfBuckets));
    // A counter for each thread, made by the thread on its first bin (a thread that gets none makes none),
    // flushed and freed by it once no bin is left, while the others count their last bins.
    std::vector<std::unique_ptr<BinCounterOf<Word>>> binCounters(static_cast<size_t>(threads));
    CommonCode::WorkerThreads::ForEach(
        threads, order.size(), abort,
        [&](size_t i, int32_t t) {
            std::unique_ptr<BinCounterOf<Word>>& counter = binCounters[static_cast<size_t>(t)];
            if (!counter)
                counter = std::make_unique<BinCounterOf<Word>>(countSettings, bins, buckets, *layout,
                                                               tableTotals, totalsLock, entriesPerBucket);
            // A bin dropped by a run that measures holds nothing (it is not taken: it keeps its bytes).
            if (!bins.Dropped(order[i])) counter->CountBin(order[i]);
            counters.binsCounted.fetch_add(1, std::memory_order_relaxed);
        },
        [&](int32_t t) {
            std::unique_ptr<BinCounterOf<Word>>& counter = binCounters[static_cast<size_t>(t)];
            if (!counter) return;
            counter->Flush();
            counter.reset();
        });
    binCounters.clear();
    countingTimer.Stop();
    if (measuring.load(std::memory_order_relaxed)) {
        const int64_t needed = BudgetWithoutDisk();
        throw CommonCode::BudgetTooSmallError(
            "the memory budget of " + MiBText(options.memoryBudget) +
                " is too small to count without temporary files: " + MiBText(needed) + " needed",
            CommonCode::BudgetTooSmallError::Reason::withoutDisk, needed);
    }
    CommonCode::ReleaseFreedMemory();
}

// Writes the buckets in order, each sorted, on as many threads as the largest bucket leaves room for.
template <class Word> void BinningRun::WriteTable(Varnok::CountSink& sink) {
    writingTimer.Start();
    SetPhase(counters, Varnok::RunPhase::writing);
    counters.noOfBuckets.store(plan.noOfBuckets, std::memory_order_relaxed);
    std::vector<int64_t> bucketEntries(entriesPerBucket.size());
    int64_t largestBucket = 1;
    for (size_t b = 0; b < bucketEntries.size(); ++b) {
        bucketEntries[b] = entriesPerBucket[b].load(std::memory_order_relaxed);
        largestBucket = std::max<int64_t>(
            largestBucket, bucketEntries[b] * static_cast<int64_t>(sizeof(Varnok::CountTableEntryOf<Word>)));
    }
    // The writers hold what the plan gives them and, once the bins are counted, what the binning and
    // counting threads, the readers and the decoders let go of (writingBytes), as far as the resident
    // memory now shows it free within the budget, a sixteenth of it kept spare: the threads' shares are
    // planned at their largest, and what the allocator keeps of them stays resident. Fewer cuts of a bucket
    // mean fewer walks of it.
    int64_t writing = plan.writerBytes;
    if (plan.writingBytes > plan.writerBytes)
        writing =
            std::clamp(options.memoryBudget - options.memoryBudget / 16 - CommonCode::CurrentResidentBytes(),
                       plan.writerBytes, plan.writingBytes);
    // Each writing thread holds a bucket three times within its share of that: its entries, the sort's
    // scratch and, where the table file takes no direct writes, the file's pages that it is copied into;
    // a bucket larger than that is sorted a range of its k-mers at a time.
    const auto writers = static_cast<int32_t>(std::clamp<int64_t>(writing / (3 * largestBucket), 1, threads));
    const int64_t entriesHeld = std::max<int64_t>(
        writing / writers / (3 * static_cast<int64_t>(sizeof(Varnok::CountTableEntryOf<Word>))), 1024);
    BucketWriterOf<Word> writer(buckets, bucketEntries, options.merSize, *layout, sink, abort,
                                &counters.bucketsWritten, entriesHeld);
    // Each writer's entries and scratch at their largest from the start: grown part by part, each growth
    // would hold the old copy beside the new one.
    std::vector<typename BucketWriterOf<Word>::Buffers> writerBuffers(static_cast<size_t>(writers));
    const auto held = static_cast<size_t>(
        std::min(entriesHeld, largestBucket / static_cast<int64_t>(sizeof(Varnok::CountTableEntryOf<Word>))));
    for (auto& buffers : writerBuffers) {
        buffers.entries.reserve(held);
        buffers.scratch.reserve(held);
    }
    CommonCode::WorkerThreads::ForEach(
        writers, static_cast<size_t>(writer.NoOfBuckets()), abort, [&](size_t bucket, int32_t t) {
            writer.Write(static_cast<int32_t>(bucket), writerBuffers[static_cast<size_t>(t)]);
        });
    writer.Finish();
    writingTimer.Stop();
}

Varnok::CountResult BinningRun::Result() const {
    Varnok::CountResult result;
    Varnok::RunTotals& totals = result.totals;
    totals.reads = inputTotals.reads.load();
    totals.tiledMers = inputTotals.tiledMers.load();
    totals.nMers = inputTotals.nMers.load();
    totals.validMers = inputTotals.validMers.load();
    totals.uniqueMersWritten = tableTotals.uniqueMersWritten.load();
    totals.totalMersWritten = tableTotals.totalMersWritten.load();
    totals.totalMersDropped = tableTotals.totalMersDropped.load();
    totals.cappedMers = tableTotals.cappedMersWritten.load();
    result.histogram = tableTotals.HistogramRows();
    result.timings.binning = binningTimer.ElapsedSeconds();
    result.timings.countingBins = countingTimer.ElapsedSeconds();
    result.timings.writing = writingTimer.ElapsedSeconds();
    result.noOfBins = plan.noOfBins;
    result.noOfBuckets = plan.noOfBuckets;
    result.peakTemporaryBytes = spill ? spill->PeakBytes() : 0;
    return result;
}

} // namespace

int64_t BinningEngine::MinimumBudget(int32_t noThreads) const {
    return EngineMemory::MinimumBudget(noThreads);
}

Varnok::CountResult BinningEngine::Count(const Varnok::CountOptions& options, const std::string& tempDir,
                                         const std::vector<Varnok::InputFile>& files, Varnok::CountSink& sink,
                                         Varnok::RunCounters& counters, Varnok::ProgressObserver* observer,
                                         CommonCode::AbortState& abort, const EngineKnobs* knobs) {
    const EngineKnobs noKnobs;
    const InputSample sample = InputSample::Of(options, files);
    BinningRun run(options, tempDir, knobs ? *knobs : noKnobs, sample, ReadableFiles(files), counters, abort);
    run.Bin(files, observer);
    // Counting and writing, compiled for the run's k-mer width: 64-bit words up to k = 31, 128-bit above.
    CommonCode::WithMerWord(options.merSize, [&]<class Word>(std::type_identity<Word>) {
        run.CountBins<Word>();
        run.WriteTable<Word>(sink);
    });
    return run.Result();
}

} // namespace MerCollections
