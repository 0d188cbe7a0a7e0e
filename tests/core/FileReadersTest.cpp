// The binning stage's files read side by side: every read of every file comes out once whatever the number
// of files open at once and of threads, the files start in their order, and a run over several bad files
// stops on the first of them in that order, as reading them one after another would.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/FileReaders.h"
#include "platform/AbortState.h"
#include "platform/VarnokError.h"
#include "platform/WorkerThreads.h"
#include "seqio/BufferedReader.h"
#include "seqio/MemorySource.h"
#include "seqio/ReadBatch.h"

namespace {

using CommonCode::BufferedReader;
using MerCollections::FileReaders;

struct TestFile {
    std::string name, text;
    std::vector<std::string> reads;
};

// noReads reads of 10 to 40 bases; a damaged file's record damagedRecord (from 1) has one quality too few.
TestFile MakeFile(int32_t no, int32_t noReads, uint32_t seed, int32_t damagedRecord = 0) {
    std::mt19937 random(seed);
    TestFile file{"reads" + std::to_string(no) + ".fq", "", {}};
    for (int32_t r = 1; r <= noReads; ++r) {
        std::string bases(10 + random() % 31, 'A');
        for (char& base : bases)
            base = "ACGT"[random() % 4];
        file.reads.push_back(bases);
        const size_t quals = bases.size() - (r == damagedRecord ? 1 : 0);
        file.text += "@r" + std::to_string(r) + "\n" + bases + "\n+\n" + std::string(quals, 'I') + "\n";
    }
    return file;
}

struct Outcome {
    std::vector<std::string> reads; // sorted
    std::vector<size_t> started, closed;
    std::string error;
};

Outcome ReadAll(const std::vector<TestFile>& files, int32_t mostOpen, int32_t threads) {
    Outcome outcome;
    std::mutex lock;
    std::vector<size_t> order(files.size());
    for (size_t f = 0; f < files.size(); ++f)
        order[f] = f;
    CommonCode::AbortState abort;
    FileReaders readers(
        order, mostOpen,
        [&](size_t f) -> std::unique_ptr<BufferedReader> {
            if (files[f].text.empty()) throw CommonCode::VarnokError(files[f].name + ": cannot be opened");
            // Small buffers: many fills a file, so that the threads meet on each reader often.
            return std::make_unique<BufferedReader>(
                CommonCode::ReadFormat::fastq,
                std::make_unique<CommonCode::MemorySource>(files[f].name, files[f].text), 64);
        },
        [&](size_t f) { outcome.started.push_back(f); },
        [&](size_t f, const BufferedReader&) {
            std::lock_guard<std::mutex> guard(lock);
            outcome.closed.push_back(f);
        },
        abort);
    try {
        CommonCode::WorkerThreads::OnEach(threads, abort, [&](int32_t) {
            CommonCode::ReadBatch batch(1000, 3); // room for three whole reads: no windows
            FileReaders::Cursor cursor;
            std::vector<std::string> mine;
            while (readers.NextBatch(cursor, batch, 4))
                for (int32_t p = 0; p < batch.NoPieces(); ++p) {
                    EXPECT_TRUE(batch.PieceAt(p).startsRecord);
                    mine.emplace_back(batch.Bases(p));
                }
            std::lock_guard<std::mutex> guard(lock);
            outcome.reads.insert(outcome.reads.end(), mine.begin(), mine.end());
        });
        readers.RethrowFailure();
    } catch (const CommonCode::VarnokError& e) {
        outcome.error = e.what();
    }
    std::sort(outcome.reads.begin(), outcome.reads.end());
    std::sort(outcome.closed.begin(), outcome.closed.end());
    return outcome;
}

const struct {
    int32_t mostOpen, threads;
} layouts[] = {{1, 1}, {1, 4}, {2, 1}, {2, 2}, {2, 8}, {3, 5}, {8, 8}, {8, 3}};

TEST(FileReadersTest, EveryReadOnceAndTheFilesStartedInTheirOrder) {
    const int32_t sizes[] = {300, 1, 0, 700, 50, 1200, 9};
    std::vector<TestFile> files;
    std::vector<std::string> all;
    for (int32_t f = 0; f < 7; ++f) {
        files.push_back(MakeFile(f, sizes[f], 11 + static_cast<uint32_t>(f)));
        if (sizes[f] == 0) files.back().text = "\n\n"; // blank lines only: a file of no record
        all.insert(all.end(), files.back().reads.begin(), files.back().reads.end());
    }
    std::sort(all.begin(), all.end());
    const std::vector<size_t> inOrder = {0, 1, 2, 3, 4, 5, 6};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(std::to_string(layout.mostOpen) + " open, " + std::to_string(layout.threads) +
                     " threads");
        for (int repeat = 0; repeat < 5; ++repeat) {
            const Outcome outcome = ReadAll(files, layout.mostOpen, layout.threads);
            ASSERT_EQ(outcome.error, "");
            EXPECT_EQ(outcome.reads, all);
            EXPECT_EQ(outcome.started, inOrder);
            EXPECT_EQ(outcome.closed, inOrder);
        }
    }
}

TEST(FileReadersTest, TheFirstBadFileInTheirOrderIsTheRunsError) {
    // Each case: the files' faults (0 none, a record number damaged, -1 not to be opened), the file named.
    const struct {
        std::vector<int32_t> faults;
        int32_t named;
    } cases[] = {
        {{0, 400, 0, 1}, 1}, // damaged near its end, before one damaged at its start
        {{0, 0, 1, 0, -1}, 2}, {{-1, 0, 0, 3}, 0}, {{0, 0, 0, -1}, 3}, {{5, 5, 5, 5}, 0},
    };
    for (const auto& c : cases)
        for (const auto& layout : layouts) {
            SCOPED_TRACE("file " + std::to_string(c.named) + ", " + std::to_string(layout.mostOpen) +
                         " open, " + std::to_string(layout.threads) + " threads");
            std::vector<TestFile> files;
            std::vector<std::string> before; // the reads of the good files before the one named
            for (size_t f = 0; f < c.faults.size(); ++f) {
                const int32_t fault = c.faults[f];
                files.push_back(
                    MakeFile(static_cast<int32_t>(f), 420, 5 + static_cast<uint32_t>(f), std::max(fault, 0)));
                if (fault < 0) files.back().text.clear();
                if (static_cast<int32_t>(f) < c.named)
                    before.insert(before.end(), files.back().reads.begin(), files.back().reads.end());
            }
            const Outcome outcome = ReadAll(files, layout.mostOpen, layout.threads);
            const std::string named = files[static_cast<size_t>(c.named)].name + ": ";
            EXPECT_EQ(outcome.error.rfind(named, 0), 0u) << outcome.error;
            // The files before it were read whole (later ones may have given some reads before they were
            // given up).
            std::sort(before.begin(), before.end());
            EXPECT_TRUE(
                std::includes(outcome.reads.begin(), outcome.reads.end(), before.begin(), before.end()));
            for (size_t f : outcome.started)
                EXPECT_LE(f, static_cast<size_t>(c.named) + static_cast<size_t>(layout.mostOpen));
        }
}

} // namespace
