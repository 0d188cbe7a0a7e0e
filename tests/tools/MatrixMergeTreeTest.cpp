#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "tools/MatrixMergeTree.h"

// The merge's tournament against a sort: streams of ascending k-mers (some empty, many sharing k-mers),
// every k-mer of every stream handed out in (k-mer, stream) order, for stream counts of every shape of
// tree.

namespace {

using Varnok::MatrixMer;
using Varnok::MatrixMergeTree;

TEST(MatrixMergeTreeTest, HandsOutEveryKmerInOrderOfKmerThenStream) {
    std::mt19937_64 rng(5);
    for (const size_t n : {1, 2, 3, 5, 7, 8, 9, 16, 31, 100}) {
        SCOPED_TRACE(n);
        std::vector<std::vector<MatrixMer>> streams(n);
        std::vector<std::pair<MatrixMer, uint32_t>> expected;
        for (size_t s = 0; s < n; ++s) {
            const size_t length = s % 4 == 3 ? 0 : rng() % 50; // some empty from the start
            std::vector<MatrixMer> mers;
            for (size_t i = 0; i < length; ++i)
                mers.push_back((static_cast<MatrixMer>(rng() % 8) << 64) | (rng() % 40)); // high halves too
            std::sort(mers.begin(), mers.end());
            mers.erase(std::unique(mers.begin(), mers.end()), mers.end());
            for (const MatrixMer mer : mers)
                expected.emplace_back(mer, static_cast<uint32_t>(s));
            streams[s] = std::move(mers);
        }
        std::sort(expected.begin(), expected.end());
        std::vector<MatrixMer> first(n, 0);
        std::vector<bool> live(n, false);
        std::vector<size_t> next(n, 0);
        for (size_t s = 0; s < n; ++s)
            if (!streams[s].empty()) {
                first[s] = streams[s][0];
                live[s] = true;
                next[s] = 1;
            }
        MatrixMergeTree tree(first, live);
        std::vector<std::pair<MatrixMer, uint32_t>> got;
        while (!tree.Done()) {
            const uint32_t s = tree.Winner();
            got.emplace_back(tree.WinningMer(), s);
            const bool more = next[s] < streams[s].size();
            tree.Advance(more ? streams[s][next[s]] : 0, !more);
            next[s] += more;
        }
        EXPECT_EQ(got, expected);
    }
}

} // namespace
