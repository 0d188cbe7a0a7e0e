#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "varnok/CountPlan.h"

namespace Varnok {

class ReadSpill;

// One block of a read spill: the fragments of reads (maximal runs of A/C/G/T, lower case as upper, at
// least merSize bases) packed two bits a base. Base i of the block sits in words[i / 32], bits
// 63-2(i%32)..62-2(i%32) (A=0 C=1 G=2 T=3); the fragments follow one another without gaps, lengths[f]
// giving the bases of fragment f. A fragment longer than maxFragment bases is stored as pieces that
// overlap by merSize-1 bases, so every k-mer position of the read is in exactly one fragment. noReads
// counts the reads added while the block was the current one, fragments or not.
// A counting thread owns one block: it fills it while reading text and hands it to the spill when full,
// or receives blocks from the spill and tiles their fragments.
class SpillBlock {
public:
    static constexpr int32_t capacityBases = 1 << 20;
    static constexpr int32_t capacityFragments = 1 << 15;
    static constexpr int32_t maxFragment = 65535;

    SpillBlock();

    // Appends the fragments of one read, handing the block to spill (and starting a new one) when full.
    void AddRead(std::string_view read, int32_t merSize, ReadSpill& spill);
    // Appends the fragments of a later window of the read added last (overlapping the one before by
    // merSize-1 bases), counting no read.
    void AddWindow(std::string_view window, int32_t merSize, ReadSpill& spill);
    // Hands what the block holds to spill, if anything, and empties it.
    void Flush(ReadSpill& spill);
    void Clear();

    // Tiles fragment bases [firstBase, firstBase + length) (length >= merSize) and keeps the k-mers whose
    // stored form (with canonical counting the smaller of the k-mer and its reverse complement) lies in
    // range: merSet[0..n) are they, packed as kMers packs them, in fragment order; returns n. merSet needs
    // room for length - merSize + 1 entries.
    int32_t Tile(int64_t firstBase, int32_t length, int32_t merSize, bool canonical, const MerRange& range,
                 uint64_t* merSet) const;

    int32_t NoFragments() const { return noFragments; }
    int64_t NoBases() const { return noBases; }
    int64_t NoReads() const { return noReads; }
    const uint16_t* Lengths() const { return lengths.data(); }
    const uint64_t* Words() const { return words.data(); }
    // For ReadSpill, which writes and reads the arrays as they are.
    uint16_t* MutableLengths() { return lengths.data(); }
    uint64_t* MutableWords() { return words.data(); }
    void SetContents(int32_t fragments, int64_t bases, int64_t reads) {
        noFragments = fragments;
        noBases = bases;
        noReads = reads;
    }
    static int64_t WordsFor(int64_t bases) { return (bases + 31) / 32; }

private:
    void AddFragments(std::string_view read, int32_t merSize, bool newRead, ReadSpill& spill);
    void AddPiece(const char* bases, int32_t length, bool newRead, ReadSpill& spill);

    std::vector<uint16_t> lengths;
    std::vector<uint64_t> words;
    int32_t noFragments = 0;
    int64_t noBases = 0;
    int64_t noReads = 0;
};

} // namespace Varnok
