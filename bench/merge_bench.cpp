// Merge throughput: 50,000,000 distinct k-mers spread over 4 dictionaries, 8 flushed-singleton files (two in
// each of 4 singleton partitions) and 4 low-repetition files, merged into a count table on disk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "merge/CountTableWriter.h"
#include "merge/MergeAndWrite.h"
#include "merge/MergeCounters.h"
#include "platform/BinaryFile.h"
#include "tables/MerDictionary.h"

namespace {

constexpr int64_t noOfMers = 50000000;
constexpr int32_t merSize = 31;

// Owns the dictionaries and describes the temporary files. Inputs() hands out raw pointers to
// these dictionaries, so a Stores must outlive the merge that reads them.
struct Stores {
    std::vector<std::unique_ptr<MerCollections::MerDictionary>> repeatedMers, overflowMers;
    std::vector<MerCollections::SingletonCollection*> singletons{4, nullptr};
    std::vector<std::vector<MerCollections::SingletonCollection*>> deferredSingletons{4};
    std::vector<MerCollections::TemporaryRun> lowRepRuns, singletonRuns;

    MerCollections::MergeInputs Inputs() const {
        MerCollections::MergeInputs inputs;
        for (const auto& d : repeatedMers)
            inputs.dictionaries.push_back(d.get());
        // The four singleton partitions have no table in memory here; their k-mers come from the
        // flushed files alone.
        inputs.singletonTables.resize(4);
        inputs.temporaryRuns = lowRepRuns;
        inputs.temporaryRuns.insert(inputs.temporaryRuns.end(), singletonRuns.begin(), singletonRuns.end());
        return inputs;
    }
};

// Writes a temporary file: int32 count, then the entries (8 or 16 bytes each).
template <class Entry> void WriteFile(const std::string& fn, const std::vector<Entry>& entries) {
    CommonCode::BinaryWriter out(fn, CommonCode::BinaryWriter::Mode::Replace);
    // The count is narrowed to 32 bits, so one file can hold at most 2^31 - 1 entries.
    out.WriteInt32(static_cast<int32_t>(entries.size()));
    // Entries go out as raw memory, which works for uint64_t and for pairs of two uint64_t because
    // neither has padding.
    out.Write(entries.data(), entries.size() * sizeof(Entry));
    out.Close();
}

// Ascending distinct k-mers with random gaps, each given to one of the 16 stores at random: a quarter to the
// dictionaries, half to the flushed-singleton files (two per partition, partition = leading base), a
// quarter to the low-repetition files.
void BuildStores(Stores& s, const std::string& dir) {
    std::mt19937_64 rng(42);
    // Dividing the 64-bit range by 55 million instead of 50 million makes the mean gap about
    // 3.35e11, so the last k-mer lands near 10/11 of the range.
    const uint64_t meanGap = (~uint64_t{0} / (noOfMers + noOfMers / 10)) & ~uint64_t{3}; // no wrap-around
    std::vector<std::vector<std::pair<uint64_t, int64_t>>> dictionaries(4);
    std::vector<std::vector<uint64_t>> singletonFiles(8);
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> lowRepFiles(4);
    uint64_t mer = 0;
    for (int64_t i = 0; i < noOfMers; ++i) {
        // The gap is a multiple of 4 and at least 4. So the k-mers rise strictly, are distinct,
        // and keep their two low bits clear: a 31-mer fills the upper 62 bits.
        mer += 4 + ((rng() % (2 * meanGap - 8)) & ~uint64_t{3});
        const uint64_t r = rng();
        const uint32_t store = static_cast<uint32_t>(r % 16);
        // Stores 0-3 are dictionaries, whose value packs 4 to 23 in the upper 32 bits and 0 to 8
        // in the lower. Stores 4-11 are singletons: a k-mer with leading bits 10 and store 5 goes
        // to file 2 * 2 + 1 = 5, with bit 1 of its key set and bit 0 random. Stores 12-15 are
        // low-repetition files with counts 1 to 3.
        if (store < 4)
            dictionaries[store].emplace_back(mer,
                                             static_cast<int64_t>((4 + (r >> 8) % 20) << 32 | (r >> 16) % 9));
        else if (store < 12)
            singletonFiles[(mer >> 62) * 2 + store % 2].push_back(mer | 2 | ((r >> 8) & 1));
        else
            lowRepFiles[store - 12].emplace_back(mer, 1 + (r >> 8) % 3);
    }
    // Each dictionary is made with room for exactly its entries and sorted once they are all in.
    for (auto& entries : dictionaries) {
        auto d =
            std::make_unique<MerCollections::MerDictionary>(static_cast<int32_t>(entries.size()), merSize);
        for (auto [k, v] : entries)
            d->Add(k, v);
        d->Sort();
        s.repeatedMers.push_back(std::move(d));
    }
    // As k-mers were generated in ascending order, each file is already sorted, and its front and
    // back are its smallest and largest keys. These calls need a non-empty file, which 50 million
    // random k-mers provide.
    for (size_t f = 0; f < singletonFiles.size(); ++f) {
        const auto& keys = singletonFiles[f];
        const std::string fn = dir + "/singletons" + std::to_string(f);
        WriteFile(fn, keys);
        // f / 2 undoes the file numbering, so files 4 and 5 both belong to partition 2. The range
        // limits are plain k-mers, so the two flag bits are masked off.
        s.singletonRuns.push_back({MerCollections::TemporaryRun::Kind::flushedSingletons, fn,
                                   static_cast<int32_t>(f / 2), keys.front() & ~uint64_t{3},
                                   keys.back() & ~uint64_t{3}, static_cast<int64_t>(keys.size())});
    }
    for (size_t f = 0; f < lowRepFiles.size(); ++f) {
        const std::string fn = dir + "/lowreps" + std::to_string(f);
        WriteFile(fn, lowRepFiles[f]);
        // A low-repetition file draws k-mers from the whole range, so it carries -1 where a
        // singleton file carries its partition. Its keys have no flag bits to mask.
        s.lowRepRuns.push_back({MerCollections::TemporaryRun::Kind::lowRepetition, fn, -1,
                                lowRepFiles[f].front().first, lowRepFiles[f].back().first,
                                static_cast<int64_t>(lowRepFiles[f].size())});
    }
}

void BM_MergeAndWrite(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "varnok_merge_bench_XXXXXX").string();
    // mkdtemp replaces the X's in place, so from here on dir holds the name of the directory it
    // made.
    if (!::mkdtemp(dir.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    double fill = 0, sort = 0, write = 0, wall = 0;
    for (auto _ : state) {
        // Building the stores is kept out of the benchmark's time. Each iteration builds them
        // afresh and overwrites the files of the one before.
        state.PauseTiming();
        Stores stores;
        BuildStores(stores, dir);
        Varnok::MergeCounters counters;
        CommonCode::AbortState abort;
        state.ResumeTiming();

        // This separate clock gives the wall time that the shares are divided by; it runs from
        // opening the output to closing it.
        const auto start = std::chrono::steady_clock::now();
        CommonCode::BinaryWriter cbt(dir + "/bench.cbt", CommonCode::BinaryWriter::Mode::Replace);
        Varnok::CountTableWriter sink(cbt, merSize);
        Varnok::MergePipeline::MergeAndWrite(stores.Inputs(), sink, 1, counters, abort);
        cbt.Close();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The counters are new in each iteration, so their times are added up here, as wall is.
        fill += counters.fillBufferTimer.ElapsedSeconds();
        sort += std::chrono::duration<double>(counters.sortingTime).count();
        write += std::chrono::duration<double>(counters.writingTime).count();
        // Every generated k-mer is distinct and sits in one store only, so the merge must write
        // exactly as many entries as were generated.
        if (counters.uniqueMersWritten != noOfMers) state.SkipWithError("wrong number of entries written");
    }
    std::filesystem::remove_all(dir);
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(noOfMers) * state.iterations(), benchmark::Counter::kIsRate);
    // Shares of the wall time of the merge; sorting is summed over its two threads.
    state.counters["fill_share"] = fill / wall;
    // With two sorting threads this share can exceed 1.
    state.counters["sort_share_2threads"] = sort / wall;
    state.counters["write_share"] = write / wall;
}

// Wall time is used because CPU time of the calling thread would leave out the work of the sorting
// threads.
BENCHMARK(BM_MergeAndWrite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
