// The binner against a brute-force cut: every k-mer of a piece is in exactly one record, in order, of the
// bin of its minimizer; each record's tag is that of its minimizer, its bases are the piece's, and the bits
// past its last base are zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../common/ReadSimulator.h"
#include "core/ChunkPool.h"
#include "core/ChunkStore.h"
#include "core/ChunkWalk.h"
#include "core/MinimizerScheme.h"
#include "core/SuperMerBinner.h"
#include "core/SuperMerRecord.h"
#include "kmer/kMers.h"

namespace {

using namespace MerCollections;

struct Record {
    int32_t bin = 0;
    int32_t tag = 0;
    std::string bases;
    bool operator==(const Record&) const = default;
    bool operator<(const Record& o) const {
        return std::tie(bin, bases, tag) < std::tie(o.bin, o.bases, o.tag);
    }
};

// The least hash of the canonical m-mers of the k-mer at text[at..at + k), every m-mer packed afresh.
uint64_t MinimizerOf(const MinimizerScheme& scheme, const std::string& text, size_t at) {
    const int32_t k = scheme.merSize, m = scheme.minimizerSize;
    uint64_t least = UINT64_MAX;
    for (int32_t j = 0; j + m <= k; ++j) {
        uint64_t forward = 0, reverse = 0;
        for (int32_t i = 0; i < m; ++i) {
            const auto c = static_cast<uint64_t>(CommonCode::kMers::baseCodes[static_cast<uint8_t>(text[at + j + i])]);
            forward = (forward << 2) | c;
            reverse |= (3 - c) << (2 * i);
        }
        least = std::min(least, MinimizerScheme::Hash(std::min(forward, reverse)));
    }
    return least;
}

// Records by the definition: runs of A/C/G/T cut into maximal runs of k-mers of one minimizer, at most
// maxMers each.
std::vector<Record> ExpectedRecords(const MinimizerScheme& scheme, const std::string& piece) {
    const int32_t k = scheme.merSize;
    std::vector<Record> out;
    size_t runStart = 0;
    for (size_t end = 0; end <= piece.size(); ++end) {
        if (end < piece.size() && CommonCode::kMers::baseCodes[static_cast<uint8_t>(piece[end])] >= 0) continue;
        const std::string run = piece.substr(runStart, end - runStart);
        runStart = end + 1;
        if (run.size() < static_cast<size_t>(k)) continue;
        const size_t noMers = run.size() - static_cast<size_t>(k) + 1;
        size_t first = 0;
        uint64_t current = MinimizerOf(scheme, run, 0);
        for (size_t i = 1; i <= noMers; ++i) {
            const uint64_t next = i < noMers ? MinimizerOf(scheme, run, i) : 0;
            if (i == noMers || next != current || i - first == SuperMerRecord::maxMers) {
                out.push_back({scheme.BinOf(current), SuperMerRecord::TagOf(current),
                               run.substr(first, i - first + static_cast<size_t>(k) - 1)});
                first = i;
                current = next;
            }
        }
    }
    return out;
}

std::vector<Record> BinnedRecords(ChunkStore& store, int32_t k) {
    std::vector<Record> out;
    std::vector<uint8_t> buffer;
    for (int32_t bin = 0; bin < store.NoStreams(); ++bin) {
        WalkChunks(store, store.Take(bin), buffer, true, [&](const uint8_t* data, uint32_t used) {
            for (uint32_t at = 0; at < used;) {
                const int32_t noMers = data[at];
                const int32_t noBases = noMers + k - 1;
                Record r{bin, data[at + 1], std::string(static_cast<size_t>(noBases), 'A')};
                const uint8_t* packed = data + at + SuperMerRecord::headerBytes;
                for (int32_t j = 0; j < noBases; ++j)
                    r.bases[static_cast<size_t>(j)] = "ACGT"[(packed[j / 4] >> (2 * (j % 4))) & 3];
                const int32_t bytes = SuperMerRecord::Bytes(noMers, k);
                EXPECT_EQ(bytes - SuperMerRecord::headerBytes, (noBases + 3) / 4);
                if (noBases % 4 != 0) {
                    EXPECT_EQ(packed[noBases / 4] >> (2 * (noBases % 4)), 0);
                }
                out.push_back(r);
                at += static_cast<uint32_t>(bytes);
            }
        });
    }
    return out;
}

TEST(SuperMerBinnerTest, RecordsAreTheBruteForceCutOfEveryPiece) {
    TestSupport::ReadSimulator sim(77);
    const std::string genome = sim.RandomBases(20000);
    // Pieces around the packed words' 32 bases, long runs of one minimizer (poly-A, capped at maxMers),
    // lower case, N and other bytes that cut runs, runs shorter than k.
    std::vector<std::string> pieces;
    for (const size_t length : {1, 16, 31, 32, 33, 63, 64, 65, 150, 151, 1000, 9000})
        pieces.push_back(genome.substr(length * 7 % 5000, length));
    pieces.push_back(std::string(700, 'A'));
    pieces.push_back(genome.substr(100, 300) + "NNacgtNNNacgtacgtacgtacgtacgtacgtacgtacgtacgtacgtactN" +
                     genome.substr(900, 80) + "X" + genome.substr(3000, 40) + "." + genome.substr(4000, 90));
    std::string lower = genome.substr(12000, 500);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(c | 0x20); });
    pieces.push_back(lower);
    for (const int32_t k : {1, 5, 12, 15, 17, 21, 25, 31, 32, 33, 41, 51, 63}) {
        SCOPED_TRACE("k = " + std::to_string(k));
        constexpr int32_t noOfBins = 64;
        const MinimizerScheme scheme = MinimizerScheme::For(k, noOfBins);
        ChunkPool pool(int64_t{64} << 20, 4096);
        ChunkStore store(pool, nullptr, noOfBins);
        std::vector<Record> expected;
        int64_t expectedMers = 0, binned = 0;
        {
            SuperMerBinner binner(scheme, store, 1000);
            for (const std::string& piece : pieces) {
                for (const Record& r : ExpectedRecords(scheme, piece)) {
                    expected.push_back(r);
                    expectedMers += static_cast<int64_t>(r.bases.size()) - k + 1;
                }
                binned += binner.AddPiece(piece);
            }
            binner.Flush();
        }
        EXPECT_EQ(binned, expectedMers);
        std::vector<Record> got = BinnedRecords(store, k);
        // A bin holds its records in the order they were cut: compare per bin, in order.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Record& a, const Record& b) { return a.bin < b.bin; });
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            for (char& c : expected[i].bases) c = static_cast<char>(c & ~0x20);
            ASSERT_EQ(got[i], expected[i]) << "record " << i;
        }
    }
}

} // namespace
