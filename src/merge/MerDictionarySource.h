#pragma once
#include <cstdint>

#include "merge/MerSource.h"
#include "tables/MerDictionary.h"

namespace Varnok {

// Source over a sorted count dictionary, read in place: slots 0..Count()-1 ascend by k-mer.
class MerDictionarySource : public MerSource {
public:
    explicit MerDictionarySource(const MerCollections::MerDictionary& source);
    void Open() override;
    bool MoveToNextMer() override;

    const uint64_t* mers = nullptr;
    const CommonCode::CountPair* counts = nullptr;
    int32_t idx = 0;
    int32_t maxIdx = -1;

private:
    void InitialiseMerDictionarySource(const MerCollections::MerDictionary& source);
};

} // namespace Varnok
