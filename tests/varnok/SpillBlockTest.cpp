// SpillBlock: the fragments of reads packed two bits a base, read back from the words as the layout says,
// and the k-mers tiled from the 2-bit codes against the text tiler (kMers::GenerateMersFromRead).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ReadSimulator.h"
#include "kmer/kMers.h"
#include "platform/TempDirectory.h"
#include "varnok/ReadSpill.h"
#include "varnok/SpillBlock.h"

namespace {

using Varnok::SpillBlock;

// Reads with every case the spill must handle: N runs, other non-bases, lower case, reads shorter than k,
// runs of bases shorter than k between N, reads longer than a fragment may be, and enough bases in all to
// fill several blocks.
std::vector<std::string> TrickyReads(TestSupport::ReadSimulator& sim) {
    std::vector<std::string> reads = {"",
                                      "ACG",
                                      "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN",
                                      "acgtacgtacgtacgtacgtacgtacgtacgtAAAAcccGGGttt",
                                      "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTN",
                                      "NACGTRYACGTACGTACGTACGTACGTACGTACGTACGTACGT.ACGT-ACGT"};
    std::string shortRuns;
    for (int i = 0; i < 40; ++i)
        shortRuns += sim.RandomBases(static_cast<size_t>(i)) + "N";
    reads.push_back(shortRuns);
    std::string longRead = sim.RandomBases(200000);
    longRead[70000] = 'N';
    for (size_t i = 100000; i < 100500; ++i)
        longRead[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(longRead[i])));
    reads.push_back(longRead);
    reads.push_back(sim.RandomBases(SpillBlock::maxFragment));
    reads.push_back(sim.RandomBases(SpillBlock::maxFragment + 1));
    for (int r = 0; r < 12000; ++r) {
        std::string read = sim.RandomBases(150);
        if (r % 7 == 0) read[sim.Rng()() % 150] = 'N';
        if (r % 11 == 0) read[sim.Rng()() % 150] = 'a';
        reads.push_back(read);
    }
    return reads;
}

// The fragments a read should give, from the text: maximal runs of A/C/G/T (any case, made upper) of at
// least k bases, those longer than maxFragment cut into pieces of maxFragment that overlap by k-1.
std::vector<std::string> ExpectedFragments(const std::string& read, int32_t k) {
    std::vector<std::string> fragments;
    std::string run;
    auto endRun = [&] {
        if (static_cast<int32_t>(run.size()) >= k) {
            size_t start = 0;
            const size_t step = SpillBlock::maxFragment - static_cast<size_t>(k) + 1;
            while (run.size() - start > SpillBlock::maxFragment) {
                fragments.push_back(run.substr(start, SpillBlock::maxFragment));
                start += step;
            }
            fragments.push_back(run.substr(start));
        }
        run.clear();
    };
    for (char c : read) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (u == 'A' || u == 'C' || u == 'G' || u == 'T')
            run += u;
        else
            endRun();
    }
    endRun();
    return fragments;
}

// The bases of a block's fragments, decoded straight from the documented layout.
std::vector<std::string> DecodeBlock(const SpillBlock& block) {
    std::vector<std::string> fragments;
    int64_t base = 0;
    for (int32_t f = 0; f < block.NoFragments(); ++f) {
        std::string s;
        for (int32_t j = 0; j < block.Lengths()[f]; ++j, ++base)
            s += "ACGT"[(block.Words()[base / 32] >> (62 - 2 * (base % 32))) & 3];
        fragments.push_back(s);
    }
    EXPECT_EQ(base, block.NoBases());
    return fragments;
}

struct Spilled {
    std::vector<std::string> fragments;
    int64_t reads = 0, blocks = 0;
};

Spilled SpillAndReadBack(const std::vector<std::string>& reads, int32_t k, const std::string& dir) {
    Varnok::ReadSpill spill(dir + "spill");
    auto block = std::make_unique<SpillBlock>();
    for (const std::string& read : reads)
        block->AddRead(read, k, spill);
    block->Flush(spill);
    EXPECT_EQ(block->NoReads(), 0);
    Spilled out;
    spill.Rewind();
    while (spill.TakeBlock(*block)) {
        ++out.blocks;
        out.reads += block->NoReads();
        EXPECT_LE(block->NoBases(), SpillBlock::capacityBases);
        for (std::string& f : DecodeBlock(*block))
            out.fragments.push_back(std::move(f));
    }
    EXPECT_EQ(out.blocks, spill.NoBlocks());
    return out;
}

class SpillBlockTest : public ::testing::Test {
protected:
    CommonCode::TempDirectory dir{std::filesystem::temp_directory_path().string()};
    TestSupport::ReadSimulator sim{77};
};

TEST_F(SpillBlockTest, FragmentsReadBackAreTheRunsOfBasesOfTheReads) {
    const std::vector<std::string> reads = TrickyReads(sim);
    for (int32_t k : {1, 15, 25, 31}) {
        std::vector<std::string> expected;
        for (const std::string& read : reads)
            for (std::string& f : ExpectedFragments(read, k))
                expected.push_back(std::move(f));
        const Spilled spilled = SpillAndReadBack(reads, k, dir.Path());
        EXPECT_EQ(spilled.fragments, expected) << "k " << k;
        EXPECT_EQ(spilled.reads, static_cast<int64_t>(reads.size())) << "k " << k;
        EXPECT_GT(spilled.blocks, 1) << "k " << k;
    }
}

TEST_F(SpillBlockTest, TilingFromTheCodesGivesTheKMersOfTheTextTilerInRange) {
    struct Case {
        int32_t k;
        bool canonical;
        Varnok::MerRange range;
    } cases[] = {{25, true, {}},
                 {25, false, {}},
                 {25, true, {0x4000000000000000ULL, 0x9fffffffffffffffULL}},
                 {25, false, {0, 0x7fffffffffffffffULL}},
                 {1, true, {}},
                 {12, false, {0x1234000000000000ULL, 0x1234000000000000ULL + (uint64_t{1} << 52)}},
                 {31, true, {0x8000000000000000ULL, ~uint64_t{0}}},
                 {32, false, {}},
                 {32, true, {0x2000000000000000ULL, 0xe000000000000000ULL}}};
    const std::vector<std::string> reads = TrickyReads(sim);
    for (const Case& c : cases) {
        auto block = std::make_unique<SpillBlock>();
        Varnok::ReadSpill spill(dir.Path() + "spill" + std::to_string(c.k));
        std::vector<uint64_t> merSet, textSet(1000);
        std::vector<uint8_t> textValid(1000);
        int64_t fragments = 0, compared = 0;
        for (const std::string& read : reads) {
            // One read at a time in the block, so that its fragments follow one another from base 0 (no
            // read here fills a block: the spill takes nothing).
            block->Clear();
            block->AddRead(read, c.k, spill);
            std::vector<uint64_t> expected;
            const int32_t m = CommonCode::kMers::GenerateMersFromRead(read, c.k, textSet, textValid);
            for (int32_t i = 0; i < m; ++i) {
                uint64_t stored = textSet[i];
                if (c.canonical) stored = std::min(stored, CommonCode::kMers::ReverseComplement(stored, c.k));
                if (textValid[i] && c.range.Contains(stored)) expected.push_back(textSet[i]);
            }
            std::vector<uint64_t> tiled;
            int64_t firstBase = 0;
            for (int32_t f = 0; f < block->NoFragments(); ++f) {
                const int32_t length = block->Lengths()[f];
                merSet.assign(static_cast<size_t>(length - c.k + 1), 0);
                const int32_t n = block->Tile(firstBase, length, c.k, c.canonical, c.range, merSet.data());
                tiled.insert(tiled.end(), merSet.begin(), merSet.begin() + n);
                firstBase += length;
                ++fragments;
            }
            EXPECT_EQ(firstBase, block->NoBases());
            EXPECT_EQ(tiled, expected)
                << "k " << c.k << ", canonical " << c.canonical << ", read of " << read.size();
            ++compared;
        }
        EXPECT_GT(fragments, 10000) << "k " << c.k;
        EXPECT_EQ(compared, static_cast<int64_t>(reads.size())) << "k " << c.k;
        EXPECT_EQ(spill.NoBlocks(), 0);
    }
}

TEST_F(SpillBlockTest, ALongReadSpillsAcrossBlocksWithEveryKMerOnce) {
    // A read of 3.5 blocks' worth of bases with N in it: its pieces, tiled from the spill, give the text
    // tiler's valid k-mers exactly once each.
    for (int32_t k : {21, 31}) {
        std::string read = sim.RandomBases(static_cast<size_t>(SpillBlock::capacityBases) * 7 / 2);
        for (size_t i = 12345; i < read.size(); i += 400009)
            read[i] = 'N';
        std::vector<uint64_t> textSet, expected;
        std::vector<uint8_t> textValid;
        const int32_t m = CommonCode::kMers::GenerateMersFromRead(read, k, textSet, textValid);
        for (int32_t i = 0; i < m; ++i)
            if (textValid[i]) expected.push_back(textSet[i]);
        std::sort(expected.begin(), expected.end());

        Varnok::ReadSpill spill(dir.Path() + "long" + std::to_string(k));
        auto block = std::make_unique<SpillBlock>();
        block->AddRead(read, k, spill);
        block->Flush(spill);
        std::vector<uint64_t> tiled, merSet(SpillBlock::maxFragment);
        int64_t reads = 0;
        spill.Rewind();
        while (spill.TakeBlock(*block)) {
            reads += block->NoReads();
            int64_t firstBase = 0;
            for (int32_t f = 0; f < block->NoFragments(); ++f) {
                const int32_t n = block->Tile(firstBase, block->Lengths()[f], k, true, {}, merSet.data());
                tiled.insert(tiled.end(), merSet.begin(), merSet.begin() + n);
                firstBase += block->Lengths()[f];
            }
        }
        std::sort(tiled.begin(), tiled.end());
        EXPECT_EQ(tiled, expected) << "k " << k;
        EXPECT_EQ(reads, 1);
        EXPECT_GE(spill.NoBlocks(), 4);
    }
}

} // namespace
