/*
 * Walks a sorted key array in place and yields only the keys whose singleton flag is set. The
 * constructor finds the first and last such keys, Open takes the first, and MoveToNextMer searches
 * on between them. Exhaustion releases the arrays, so the collection cannot be read afterwards.
 */
#include "merge/MerSingletonsSource.h"

namespace Varnok {

using MerCollections::SingletonCollection;

MerSingletonsSource::MerSingletonsSource(SingletonCollection* source, int32_t partition)
    : MerSource("singletons", partition, true), source(source) {
    mers = source->keys.data();
    const int32_t count = source->Count();
    for (int32_t i = 0; i < count; ++i)
        if (mers[i] & SingletonCollection::singletonFlag) {
            startingIdx = i;
            firstMer = mers[i] & SingletonCollection::merMask;
            break;
        }
    // Without a flagged key startingIdx is still -1, the loop is skipped and endingIdx stays -1
    // too.
    for (int32_t i = count - 1; i >= startingIdx && startingIdx >= 0; --i)
        if (mers[i] & SingletonCollection::singletonFlag) {
            endingIdx = i;
            lastMer = mers[i] & SingletonCollection::merMask;
            break;
        }
    lowestMer = firstMer;
}

void MerSingletonsSource::Open() {
    if (opened || closed) return;
    if (startingIdx < 0) {
        MarkExhausted();
        Release();
        return;
    }
    const uint64_t key = mers[startingIdx];
    lowestMer = key & SingletonCollection::merMask;
    countPair = SingletonCountPair(key);
    ++startingIdx;
    opened = true;
}

bool MerSingletonsSource::MoveToNextMer() {
    if (!opened) return false;
    // startingIdx is already past the current entry. If it is 3 and key 3 is unflagged but key 4
    // flagged, key 4 becomes current and startingIdx 5.
    for (int32_t i = startingIdx; i <= endingIdx; ++i) {
        const uint64_t key = mers[i];
        if (key & SingletonCollection::singletonFlag) {
            lowestMer = key & SingletonCollection::merMask;
            countPair = SingletonCountPair(key);
            startingIdx = i + 1;
            return true;
        }
    }
    MarkExhausted();
    Release();
    return false;
}

void MerSingletonsSource::Release() {
    if (source) source->ReleaseArrays();
    // Both pointers are cleared because the arrays behind mers are gone.
    source = nullptr;
    mers = nullptr;
}

} // namespace Varnok
