/*
 * Walks a sorted dictionary's key and value arrays by index, showing one entry at a time in
 * lowestMer and countPair. The constructor already loads the first entry, so Open only chooses
 * between open and exhausted. The arrays are borrowed and must outlive the source.
 */
#include "merge/MerDictionarySource.h"

namespace Varnok {

MerDictionarySource::MerDictionarySource(const MerCollections::MerDictionary& source)
    : MerSource("dictionary", -1, false) {
    InitialiseMerDictionarySource(source);
}

void MerDictionarySource::InitialiseMerDictionarySource(const MerCollections::MerDictionary& source) {
    mers = source.keys.data();
    counts = source.values.data();
    idx = 0;
    // An empty dictionary gives -1, which Open turns into exhaustion.
    maxIdx = source.Count() - 1;
    if (maxIdx >= 0) {
        lowestMer = mers[0];
        countPair = counts[0];
        firstMer = mers[0];
        lastMer = mers[maxIdx];
    }
}

void MerDictionarySource::Open() {
    if (opened || closed) return;
    if (maxIdx < 0) {
        MarkExhausted();
        return;
    }
    opened = true;
}

bool MerDictionarySource::MoveToNextMer() {
    if (!opened) return false;
    if (idx == maxIdx) {
        MarkExhausted();
        return false;
    }
    ++idx;
    lowestMer = mers[idx];
    countPair = counts[idx];
    return true;
}

} // namespace Varnok
