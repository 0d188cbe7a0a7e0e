/*
 * Checks that k-mers ascend strictly, for both entry widths, words the error for a break in that
 * order, and gives CountSink's long-entry methods a default that refuses them.
 */
#include "table/CountTableFile.h"

namespace Varnok {

size_t FirstOutOfOrder(const CountTableEntry* entries, size_t noEntries, const uint64_t* previousMer) {
    if (noEntries == 0) return 0;
    size_t i = 0;
    // Without a previous k-mer, entry 0 becomes the one to compare with and the loop starts at 1,
    // so k-mers 3, 5, 5 return 2: an equal k-mer breaks the order too.
    uint64_t previous = previousMer != nullptr ? *previousMer : entries[i++].mer;
    for (; i < noEntries; ++i) {
        if (entries[i].mer <= previous) [[unlikely]]
            return i;
        previous = entries[i].mer;
    }
    return noEntries;
}

size_t FirstOutOfOrder(const LongCountTableEntry* entries, size_t noEntries,
                       const CommonCode::LongMer* previousMer) {
    if (noEntries == 0) return 0;
    size_t i = 0;
    CommonCode::LongMer previous = previousMer != nullptr ? *previousMer : entries[i++].Mer();
    for (; i < noEntries; ++i) {
        const CommonCode::LongMer mer = entries[i].Mer();
        if (mer <= previous) [[unlikely]]
            return i;
        previous = mer;
    }
    return noEntries;
}

// A sink that does not override this refuses long entries with an error instead of dropping them
// silently.
void CountSink::WriteLong(const LongCountTableEntry* /*entries*/, size_t /*noEntries*/) {
    throw CommonCode::VarnokError("this output does not take k-mers longer than " +
                                  std::to_string(CommonCode::MerWord<uint64_t>::maxMerSize));
}

// The same refusal for long entries given at their places.
void CountSink::WriteLongBlock(uint64_t /*firstEntry*/, const LongCountTableEntry* /*entries*/,
                               size_t /*noEntries*/) {
    throw CommonCode::VarnokError("this output does not take k-mers longer than " +
                                  std::to_string(CommonCode::MerWord<uint64_t>::maxMerSize));
}

CommonCode::VarnokError OutOfOrderError(const std::string& fileName, uint64_t entryNo) {
    return CommonCode::VarnokError(fileName + ": count table entries out of order at entry " +
                                   std::to_string(entryNo));
}

} // namespace Varnok
