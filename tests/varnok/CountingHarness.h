#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/BruteForceCounter.h"
#include "common/CountTableSupport.h"
#include "common/SmallTableSettings.h"
#include "kmer/kMers.h"
#include "merge/CountTableFile.h"
#include "merge/MergeAndWrite.h"
#include "platform/AbortState.h"
#include "platform/BinaryFile.h"
#include "platform/TempDirectory.h"
#include "platform/WorkerThreads.h"
#include "seqio/BufferedReader.h"
#include "tables/MerTables.h"
#include "varnok/CountingThread.h"
#include "core/RunCounters.h"

namespace TestSupport {

// The statistics a counting run must produce for some reads, computed here from the text alone.
struct ExpectedStats {
    int64_t reads = 0, tiled = 0, valid = 0, nMers = 0;

    static ExpectedStats Of(const std::vector<std::string>& reads, int k) {
        ExpectedStats e;
        for (const auto& read : reads) {
            e.reads++;
            if (read.size() < static_cast<size_t>(k)) continue;
            e.tiled += static_cast<int64_t>(read.size()) - k + 2;
            for (size_t i = 0; i + k <= read.size(); ++i) {
                bool allBases = read.substr(i, k).find_first_not_of("ACGTacgt") == std::string::npos;
                (allBases ? e.valid : e.nMers)++;
            }
        }
        return e;
    }
};

inline void WriteFasta(const std::string& fileName, const std::vector<std::string>& reads) {
    std::ofstream out(fileName);
    for (size_t i = 0; i < reads.size(); ++i)
        out << ">r" << i << "\n" << reads[i] << "\n";
}

// Counts files through the counting threads and, on request, on through sorting, Stabilise and the merge
// into a count table, the way a run does, with whatever table sizes the test asks for.
class CountingHarness {
public:
    CountingHarness(int32_t merSize, int32_t noThreads, bool canonical,
                    const MerCollections::MerTablesSettings& settings, int64_t dictionarySize = 0)
        : merSize(merSize), noThreads(noThreads), workDir(std::filesystem::temp_directory_path().string()),
          tables(std::make_unique<MerCollections::MerTables>(
              dictionarySize, merSize, workDir.Path(), noThreads, true, false, canonical, abort, settings)) {}

    std::string FileName(const std::string& name) const { return workDir.Path() + name; }

    void CountFile(const std::string& fileName, int32_t fileFormat = 1) {
        CommonCode::BufferedReader reader(fileFormat, fileName);
        CommonCode::WorkerThreads::RunAll(noThreads, abort, [&](int32_t t) {
            Varnok::CountingThreadParams params(&reader, t, merSize, tables.get(), &counters, &abort);
            params.batchBases = batchBases;
            Varnok::CountingThread::Run(params);
        });
        reader.Close();
        abort.RethrowIfAborted();
    }

    // Counts the files in order with the low-repetition flush between them, as a run does.
    void CountFiles(const std::vector<std::string>& fileNames) {
        const int32_t n = static_cast<int32_t>(fileNames.size());
        for (int32_t fileNo = 1; fileNo <= n; ++fileNo) {
            CountFile(fileNames[fileNo - 1]);
            if (fileNo < n && fileNo != 1) tables->FlushLowRepMers(fileNo);
        }
    }

    // The sorting phase and Stabilise: afterwards no thread of the tables runs.
    void SortAndStabilise() {
        if (stabilised) return;
        tables->SortTables(noThreads);
        tables->Stabilise();
        stabilised = true;
    }

    // Sorts, stabilises and merges into a count table; returns packed k-mer -> (first, second) count.
    std::map<uint64_t, std::pair<int64_t, int64_t>> MergeAll(int32_t minCount = 1) {
        SortAndStabilise();
        struct MapSink : Varnok::CountSink {
            std::map<uint64_t, std::pair<int64_t, int64_t>> counts;
            void Write(const Varnok::CountTableEntry* entries, size_t noEntries) override {
                for (size_t e = 0; e < noEntries; ++e)
                    counts[entries[e].mer] = {entries[e].forward, entries[e].reverse};
            }
        } sink;
        Varnok::MergePipeline::MergeAndWrite(tables->TakeMergeInputs(), sink, minCount, counters.merge,
                                             abort);
        return std::move(sink.counts);
    }

    static std::map<uint64_t, std::pair<int64_t, int64_t>> Oracle(const std::vector<std::string>& reads,
                                                                  int k, bool canonical) {
        std::map<uint64_t, std::pair<int64_t, int64_t>> packed;
        for (const auto& [mer, c] : BruteForceCounter::Count(reads, k, canonical))
            packed[BruteForceCounter::Pack(mer)] = c;
        return packed;
    }

    ExpectedStats Totals() const {
        return {counters.totalReads.load(), counters.totalTiledMers.load(), counters.totalValidMers.load(),
                counters.totalNMers.load()};
    }

    MerCollections::MerTables& Tables() { return *tables; }
    const Varnok::RunCounters& Counters() const { return counters; }
    // Bases a thread takes at a time; longer reads go in windows (tests lower it to cross window and batch
    // edges with short reads).
    int32_t batchBases = CommonCode::ReadBatch::defaultMaxBases;

private:
    int32_t merSize, noThreads;
    CommonCode::AbortState abort;
    Varnok::RunCounters counters;
    CommonCode::TempDirectory workDir;
    std::unique_ptr<MerCollections::MerTables> tables;
    bool stabilised = false;
};

inline bool operator==(const ExpectedStats& a, const ExpectedStats& b) {
    return a.reads == b.reads && a.tiled == b.tiled && a.valid == b.valid && a.nMers == b.nMers;
}

inline std::ostream& operator<<(std::ostream& out, const ExpectedStats& s) {
    return out << "{reads " << s.reads << ", tiled " << s.tiled << ", valid " << s.valid << ", N " << s.nMers
               << "}";
}

} // namespace TestSupport
