#pragma once
#include <cstdint>

#include "kmer/CountPair.h"

namespace Varnok {

// A forward-only cursor over one sorted store: an ascending stream of (k-mer, count pair) entries, copies of
// one k-mer adjacent (count pairs as CountPair lays them out).
// Life: constructed (opened and closed clear) -> open (opened set, lowestMer/countPair the current entry)
// -> exhausted (closed set, countPair 0). An exhausted source never opens again.
class MerSource {
public:
    virtual ~MerSource() = default;
    MerSource(const MerSource&) = delete;
    MerSource& operator=(const MerSource&) = delete;

    // Makes the source take part in the merge: afterwards it is open on its first entry, or exhausted.
    virtual void Open() = 0;
    // Steps to the next entry; false (and exhausted, its store released) when there is none.
    virtual bool MoveToNextMer() = 0;

    int32_t sourceNo = -1;
    uint64_t lowestMer = 0;
    CommonCode::CountPair countPair = 0;
    bool opened = false;
    bool closed = false;
    uint64_t firstMer = 0;
    uint64_t lastMer = 0;
    const char* sourceTypeString;
    int32_t partition;        // singleton partition, or -1 for a source that spans the whole k-mer space
    const bool singletonKind; // a singleton collection or flushed-singleton file: opened per partition

    // Count pair of a singleton key word: strand flag (bit 0) set means one occurrence as reverse complement.
    static CommonCode::CountPair SingletonCountPair(uint64_t key) { return uint64_t{1} << ((~key & 1) << 5); }

protected:
    MerSource(const char* sourceTypeString, int32_t partition, bool singletonKind)
        : sourceTypeString(sourceTypeString), partition(partition), singletonKind(singletonKind) {}
    void MarkExhausted() {
        countPair = 0;
        opened = false;
        closed = true;
    }
};

} // namespace Varnok
