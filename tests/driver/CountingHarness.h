/*
 * Runs the counting pipeline inside a test and computes, from the text of the reads alone, the
 * results it has to match. A test builds a harness, counts one or more files into its tables and
 * into the run totals held as statics in Program, then merges into a count table that is read back
 * as a map. Totals is the counterpart of ExpectedStats::Of, and MergeAll that of Oracle. As the
 * run state is static, only one harness should live at a time, and all counting has to come before
 * sorting.
 */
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
#include "common/SmallTableSettings.h"
#include "driver/CountingThread.h"
#include "driver/Program.h"
#include "kmer/kMers.h"
#include "platform/AbortState.h"
#include "platform/BinaryFile.h"
#include "platform/TempDirectory.h"
#include "platform/WorkerThreads.h"
#include "seqio/BufferedReader.h"
#include "tables/MerTables.h"

namespace TestSupport {

// The statistics a counting run must produce for some reads, computed here from the text alone.
struct ExpectedStats {
    int64_t reads = 0, tiled = 0, valid = 0, nMers = 0;

    // A read shorter than k adds to reads alone. A longer one adds each of its windows to valid or
    // nMers, while tiled gains one more than the number of windows: ACGTN with k 3 adds 4 to
    // tiled, 2 to valid (ACG, CGT) and 1 to nMers (GTN).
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
        : merSize(merSize), noThreads(noThreads), workDir(std::filesystem::temp_directory_path().string()) {
        // Program's statics outlive a harness, so they are reset before this run's tables,
        // merTable and merSize are put in place.
        Varnok::Program::ResetRunState();
        tables = std::make_unique<MerCollections::MerTables>(dictionarySize, merSize, workDir.Path(),
                                                             noThreads, true, false, canonical, settings);
        // Program only borrows the pointer; the harness keeps ownership. CountingThreadParams
        // carries no tables, so this is set before any file is counted.
        Varnok::Program::merTable = tables.get();
        Varnok::Program::merSize = merSize;
    }
    ~CountingHarness() {
        // The tables go first, while the run state and the work directory they were built with
        // still stand.
        tables.reset();
        Varnok::Program::ResetRunState();
    }

    std::string FileName(const std::string& name) const { return workDir.Path() + name; }

    void CountFile(const std::string& fileName, int32_t fileFormat = 1) {
        CommonCode::BufferedReader reader(fileFormat, fileName);
        // All threads share the one reader on this stack frame. It is closed before an abort is
        // rethrown, so the file is released on that path too.
        CommonCode::WorkerThreads::RunAll(noThreads, [&](int32_t t) {
            Varnok::CountingThread::Run(Varnok::CountingThreadParams{&reader, t, merSize});
        });
        reader.Close();
        CommonCode::AbortState::RethrowIfAborted();
    }

    // Counts the files in order with the low-repetition flush between them, as a run does.
    void CountFiles(const std::vector<std::string>& fileNames) {
        const int32_t n = static_cast<int32_t>(fileNames.size());
        for (int32_t fileNo = 1; fileNo <= n; ++fileNo) {
            CountFile(fileNames[fileNo - 1]);
            // No flush follows the first or the last file: four files give flushes after files 2
            // and 3, one or two files give none.
            if (fileNo < n && fileNo != 1) MerCollections::MerTables::FlushLowRepMers(*tables, fileNo);
        }
    }

    // The sorting phase and Stabilise: afterwards no thread of the tables runs.
    void SortAndStabilise() {
        // Lets a test call this itself and MergeAll call it again. The flag is set last, so a step
        // that throws leaves it unset.
        if (stabilised) return;
        tables->SortTables(noThreads);
        tables->Stabilise();
        stabilised = true;
    }

    // Sorts, stabilises and merges into a count table; returns packed k-mer -> (first, second) count.
    std::map<uint64_t, std::pair<int64_t, int64_t>> MergeAll(int32_t minCount = 1) {
        SortAndStabilise();
        const std::string cbtFN = FileName("table.cbt");
        {
            CommonCode::BinaryWriter cbt(cbtFN, CommonCode::BinaryWriter::Mode::CreateExclusive);
            // The k-mer length heads the file, ahead of the records, and is read back first below
            // to reach them.
            cbt.WriteInt32(merSize);
            std::vector<MerCollections::SingletonCollection*> singletons;
            for (int32_t s = 0; s < tables->noSingletonPartitions; ++s)
                singletons.push_back(tables->singletonFilters[s].load());
            auto& t = *tables;
            Varnok::Program::MergeAndWrite(
                noThreads, cbt, minCount, t.repeatedMers, t.overflowMers, singletons,
                t.singletonsWaitingFlush, t.flushedSingletonFNs, t.firstFlushedSingletonMer,
                t.lastFlushedSingletonMer, t.flushedSingletonsCount, t.flushedLowRepsFNs,
                t.firstFlushedLowRepsMer, t.lastFlushedLowRepsMer, t.flushedLowRepsCount);
            cbt.Close();
        }
        std::map<uint64_t, std::pair<int64_t, int64_t>> counts;
        CommonCode::BinaryReader reader(cbtFN);
        int32_t k = 0;
        reader.ReadInt32(k);
        uint64_t mer;
        int32_t first, second;
        // A record is a packed k-mer and two 32-bit counts. The first failed read ends the loop,
        // so an incomplete last record is not entered.
        while (reader.ReadUInt64(mer) && reader.ReadInt32(first) && reader.ReadInt32(second))
            counts[mer] = {first, second};
        return counts;
    }

    // Packs the brute-force counts into the same key and value types as MergeAll's, so the two
    // maps compare directly. No minimum count is applied here, which suits MergeAll's default of
    // 1.
    static std::map<uint64_t, std::pair<int64_t, int64_t>> Oracle(const std::vector<std::string>& reads,
                                                                  int k, bool canonical) {
        std::map<uint64_t, std::pair<int64_t, int64_t>> packed;
        for (const auto& [mer, c] : BruteForceCounter::Count(reads, k, canonical))
            packed[BruteForceCounter::Pack(mer)] = c;
        return packed;
    }

    ExpectedStats Totals() const {
        using Varnok::Program;
        // Aggregate initialisation goes by position, so this order must follow the fields of
        // ExpectedStats.
        return {Program::totalReads.load(), Program::totalTiledMers.load(), Program::totalValidMers.load(),
                Program::totalNMers.load()};
    }

    MerCollections::MerTables& Tables() { return *tables; }

private:
    int32_t merSize, noThreads;
    // Declared before tables, so the directory is destroyed after them.
    CommonCode::TempDirectory workDir;
    std::unique_ptr<MerCollections::MerTables> tables;
    bool stabilised = false;
};

// This and the output operator stand in the struct's own namespace, where GoogleTest's EXPECT_EQ
// finds them by argument-dependent lookup.
inline bool operator==(const ExpectedStats& a, const ExpectedStats& b) {
    return a.reads == b.reads && a.tiled == b.tiled && a.valid == b.valid && a.nMers == b.nMers;
}

inline std::ostream& operator<<(std::ostream& out, const ExpectedStats& s) {
    return out << "{reads " << s.reads << ", tiled " << s.tiled << ", valid " << s.valid << ", N " << s.nMers
               << "}";
}

} // namespace TestSupport
