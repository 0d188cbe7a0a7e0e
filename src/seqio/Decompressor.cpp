/*
 * Shares one compressed-input buffer and its byte count among the codec readers, and routes each
 * Read through the codec's Decompress, so that an error, once thrown, is thrown again by later
 * calls.
 */
#include "seqio/Decompressor.h"

#include <algorithm>
#include <cstring>

namespace CommonCode {

Decompressor::Decompressor(ByteSource& source, const char* prefix, size_t prefixLength, size_t inputChunkSize)
    : source(source), input(std::max({inputChunkSize, prefixLength, minInputChunkSize})),
      bytesRead(static_cast<int64_t>(prefixLength)) {
    // Fits because input is sized to at least prefixLength; these bytes are already counted in
    // bytesRead.
    std::memcpy(input.data(), prefix, prefixLength);
}

size_t Decompressor::Read(char* data, size_t length) {
    if (failure) std::rethrow_exception(failure);
    try {
        return Decompress(data, length);
    } catch (...) {
        // A codec's state after an error is not fit to go on from.
        failure = std::current_exception();
        throw;
    }
}

size_t Decompressor::FillInput() {
    const size_t n = source.Read(reinterpret_cast<char*>(input.data()), input.size());
    bytesRead += static_cast<int64_t>(n);
    if (n < input.size()) inputEnded = true;
    return n;
}

size_t Decompressor::FillInputKeeping(const unsigned char* pending, size_t pendingLength) {
    // The pending bytes may overlap the front, hence memmove. With 8 bytes of input and 3 pending,
    // 5 are wanted; getting 2 returns 5 and sets inputEnded.
    std::memmove(input.data(), pending, pendingLength);
    size_t n = 0;
    if (!inputEnded) {
        const size_t wanted = input.size() - pendingLength;
        n = source.Read(reinterpret_cast<char*>(input.data()) + pendingLength, wanted);
        bytesRead += static_cast<int64_t>(n);
        if (n < wanted) inputEnded = true;
    }
    return pendingLength + n;
}

} // namespace CommonCode
