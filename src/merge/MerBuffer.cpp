#include "merge/MerBuffer.h"

#include <algorithm>

#include "tables/MerArraySorter.h"

namespace Varnok {

MerBuffer::MerBuffer(int32_t bufferIdx, int32_t bufferSize)
    : bufferIdx(bufferIdx), mers(static_cast<size_t>(bufferSize)), counts(static_cast<size_t>(bufferSize)),
      byteBuffer(byteBufferSize) {}

void MerBuffer::Sort() {
    if (activeMers < 2) return;
    MerCollections::MerArraySorter<uint64_t> sorter(mers.data(), counts.data());
    sorter.Sort(0, activeMers - 1);
}

void MerBuffer::Grow() {
    size_t newLength = mers.size() + std::max<size_t>(mers.size() / 4, 1);
    mers.resize(newLength);
    counts.resize(newLength);
}

} // namespace Varnok
