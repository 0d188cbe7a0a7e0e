#include "seqio/MemorySource.h"

#include <algorithm>
#include <cstring>

namespace CommonCode {

size_t MemorySource::Read(char* data, size_t length) {
    const size_t n = std::min(length, bytes.size() - position);
    // An empty read may come with a null pointer (memcpy from or to null is undefined).
    if (n > 0) std::memcpy(data, bytes.data() + position, n);
    position += n;
    return n;
}

} // namespace CommonCode
