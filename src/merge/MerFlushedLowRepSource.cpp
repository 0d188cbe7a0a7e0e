/*
 * Streams 16-byte entries from a temporary file: Open loads the first, each MoveToNextMer the
 * next, and the file is finished as soon as no entry is left to load.
 */
#include "merge/MerFlushedLowRepSource.h"

#include <cstring>

namespace Varnok {

MerFlushedLowRepSource::MerFlushedLowRepSource(const std::string& flushedFN, uint64_t firstMer,
                                               uint64_t lastMer)
    : MerSource("low repetition", -1, false), flushedLowReps(flushedFN, 16), flushedFN(flushedFN) {
    this->firstMer = firstMer;
    this->lastMer = lastMer;
}

void MerFlushedLowRepSource::Open() {
    if (opened || closed) return;
    length = flushedLowReps.Open();
    if (length == 0) {
        flushedLowReps.Finish();
        MarkExhausted();
        return;
    }
    ReadEntry();
    opened = true;
}

bool MerFlushedLowRepSource::MoveToNextMer() {
    if (!opened) return false;
    // mersRead includes the current entry: with length 3 it is 3 while the third entry is current,
    // so the next step ends the source.
    if (mersRead == length) {
        flushedLowReps.Finish();
        MarkExhausted();
        return false;
    }
    ReadEntry();
    return true;
}

void MerFlushedLowRepSource::ReadEntry() {
    uint64_t entry[2];
    std::memcpy(entry, flushedLowReps.NextEntry(mersRead, length), 16);
    lowestMer = entry[0];
    countPair = entry[1];
    ++mersRead;
}

} // namespace Varnok
