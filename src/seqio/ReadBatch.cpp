/*
 * Appends bases to one fixed buffer while a single piece stays open from openOffset to used, until
 * EndPiece records it or DropPiece moves used back over it.
 */
#include "seqio/ReadBatch.h"

#include <algorithm>

namespace CommonCode {

ReadBatch::ReadBatch(int32_t maxBases, int32_t maxPieces)
    : maxBases(std::max(maxBases, 2)), maxPieces(std::max(maxPieces, 1)),
      bases(std::make_unique_for_overwrite<char[]>(static_cast<size_t>(this->maxBases))) {
    pieces.reserve(static_cast<size_t>(this->maxPieces));
}

int32_t ReadBatch::NoRecordsStarted() const {
    return static_cast<int32_t>(
        std::count_if(pieces.begin(), pieces.end(), [](const Piece& p) { return p.startsRecord; }));
}

void ReadBatch::Clear() {
    pieces.clear();
    used = 0;
    openOffset = 0;
}

void ReadBatch::BeginPiece(bool startsRecord, int64_t headerBytes) {
    openOffset = used;
    openStartsRecord = startsRecord;
    openHeaderBytes = startsRecord ? headerBytes : 0;
}

void ReadBatch::EndPiece() {
    // With openOffset 100 and used 150, the piece gets offset 100 and length 50, and the next one
    // starts at 150.
    pieces.push_back(
        {openOffset, static_cast<int32_t>(used - openOffset), openStartsRecord, openHeaderBytes});
    openOffset = used;
}

void ReadBatch::DropPiece() {
    used = openOffset;
}

} // namespace CommonCode
