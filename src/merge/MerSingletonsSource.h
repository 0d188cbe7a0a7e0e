#pragma once
#include <cstdint>

#include "merge/MerSource.h"
#include "tables/SingletonCollection.h"

namespace Varnok {

// Source over a sorted singleton collection, read in place. Only live keys (singleton flag set) are
// entries; promoted and half-promoted keys are stepped over. Once exhausted it releases the collection's
// arrays, so memory falls as the merge proceeds.
class MerSingletonsSource : public MerSource {
public:
    MerSingletonsSource(MerCollections::SingletonCollection* source, int32_t partition);
    void Open() override;
    bool MoveToNextMer() override;

    const uint64_t* mers = nullptr;
    int32_t startingIdx = -1; // where the search for the next live key starts; -1 when there is none
    int32_t endingIdx = -1;   // position of the last live key; -1 when there is none
    MerCollections::SingletonCollection* source; // borrowed from the tables; null once released

private:
    void Release();
};

} // namespace Varnok
