#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace CommonCode {

// The bases one counting thread takes at a time: pieces of records laid one after another in a buffer of
// MaxBases() characters, at most MaxPieces() of them. A piece is a whole record, or one window of a record
// that did not fit: the windows of one record overlap by the overlap the reader was given (k - 1), so every
// k-mer position of the record lies in exactly one window, and a window is cut only once it holds more than
// overlap bases. startsRecord marks the first piece of each record (a record of no bases is a piece of
// length 0); every other piece continues the record of the piece before it, in this batch or an earlier
// one. Memory is MaxBases() characters and 24 bytes a piece, however long the records.
class ReadBatch {
public:
    struct Piece {
        int64_t offset = 0; // of its first base in the buffer
        int32_t length = 0;
        bool startsRecord = false;
        int64_t headerBytes = 0; // first piece: the characters of the record's header lines (FASTQ: both)
    };

    static constexpr int32_t defaultMaxBases = 1 << 18;
    static constexpr int32_t defaultMaxPieces = 1000;

    explicit ReadBatch(int32_t maxBases = defaultMaxBases, int32_t maxPieces = defaultMaxPieces);

    int32_t MaxBases() const { return maxBases; }
    int32_t MaxPieces() const { return maxPieces; }
    int32_t NoPieces() const { return static_cast<int32_t>(pieces.size()); }
    const Piece& PieceAt(int32_t i) const { return pieces[static_cast<size_t>(i)]; }
    std::string_view Bases(int32_t i) const {
        const Piece& p = PieceAt(i);
        return {bases.get() + p.offset, static_cast<size_t>(p.length)};
    }
    int32_t NoRecordsStarted() const;
    // Bytes a batch takes, for memory plans.
    static int64_t BytesFor(int32_t maxBases, int32_t maxPieces = defaultMaxPieces) {
        return int64_t{maxBases} + int64_t{maxPieces} * static_cast<int64_t>(sizeof(Piece));
    }

    // For the reader that fills it: a piece is begun at Used(), written at End() and closed with EndPiece,
    // or dropped with DropPiece (Used() goes back to where the piece began).
    void Clear();
    int64_t Used() const { return used; }
    int64_t Room() const { return maxBases - used; }
    char* End() { return bases.get() + used; }
    void Advance(int64_t n) { used += n; }
    void BeginPiece(bool startsRecord, int64_t headerBytes);
    int64_t OpenLength() const { return used - openOffset; }
    const char* OpenBases() const { return bases.get() + openOffset; }
    void EndPiece();
    void DropPiece();

private:
    int32_t maxBases, maxPieces;
    std::unique_ptr<char[]> bases;
    std::vector<Piece> pieces;
    int64_t used = 0;
    int64_t openOffset = 0;
    bool openStartsRecord = false;
    int64_t openHeaderBytes = 0;
};

} // namespace CommonCode
