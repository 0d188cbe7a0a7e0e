#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "table/MatrixFile.h"

namespace Varnok {

// The tournament of a k-way merge: each of n streams' current k-mer (or its end), and the stream holding
// the least, ties to the lower stream number. A loser tree: internal node j (1 <= j < n) holds the stream
// that lost the match there, leaf s sits at position n + s below node (n + s) / 2, and the winner is apart.
// After the winner's stream moves on, one walk from its leaf to the root, a match a level (log2 n, against
// a binary heap's pop and push at twice that), replays the tournament; the keys are held here side by side,
// so that the matches touch no stream.
class MatrixMergeTree {
public:
    // Stream s's first k-mer is mers[s] when live[s], else s is at its end already.
    MatrixMergeTree(const std::vector<MatrixMer>& mers, const std::vector<bool>& live)
        : n(mers.size()), keys(mers.size()), losers(mers.size(), none) {
        for (size_t s = 0; s < n; ++s)
            keys[s] = {mers[s], !live[s]};
        // Each stream plays upward from its leaf; the first to reach a node waits there for the winner of
        // the node's other side, which can only come once that side is complete.
        for (size_t s = 0; s < n; ++s) {
            uint32_t player = static_cast<uint32_t>(s);
            for (size_t node = (n + s) / 2; node > 0 && player != none; node /= 2) {
                if (losers[node] == none)
                    std::swap(losers[node], player);
                else if (Beats(losers[node], player))
                    std::swap(losers[node], player);
            }
            if (player != none) winner = player;
        }
    }

    // Whether every stream is at its end.
    bool Done() const { return n == 0 || keys[winner].ended; }
    // The stream holding the least k-mer, and that k-mer (while not Done).
    uint32_t Winner() const { return winner; }
    MatrixMer WinningMer() const { return keys[winner].mer; }
    // The winner's stream moved on to mer, or to its end (ended): the tournament replayed.
    void Advance(MatrixMer mer, bool ended) {
        keys[winner] = {mer, ended};
        uint32_t player = winner;
        for (size_t node = (n + player) / 2; node > 0; node /= 2)
            if (Beats(losers[node], player)) std::swap(losers[node], player);
        winner = player;
    }

private:
    static constexpr uint32_t none = UINT32_MAX;
    struct Key {
        MatrixMer mer;
        bool ended;
    };
    // Whether stream a comes before stream b: the lesser k-mer, an ended stream after every live one, ties
    // to the lower number (so that one k-mer's streams come in column order).
    bool Beats(uint32_t a, uint32_t b) const {
        const Key& x = keys[a];
        const Key& y = keys[b];
        if (x.ended != y.ended) return y.ended;
        if (x.ended) return a < b;
        return x.mer < y.mer || (x.mer == y.mer && a < b);
    }

    size_t n;
    std::vector<Key> keys;
    std::vector<uint32_t> losers; // [0] unused
    uint32_t winner = 0;
};

} // namespace Varnok
