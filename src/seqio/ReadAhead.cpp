#include "seqio/ReadAhead.h"

#include <algorithm>
#include <cstring>

namespace CommonCode {

ReadAhead::ReadAhead(Source source, size_t blockSize)
    : source(std::move(source)), producer([this] { Produce(); }, "read-ahead") {
    for (auto& block : blocks)
        block.bytes.resize(blockSize);
    producer.Start();
    producer.Start();
}

void ReadAhead::Produce() {
    // A fill asked for after the source's end (the second block of a source shorter than one) has nothing
    // to do; the consumer does not wait for it.
    if (sourceEnded) return;
    Block& block = blocks[producing];
    producing ^= 1;
    block.length = source(block.bytes.data(), block.bytes.size());
    block.last = block.length < block.bytes.size();
    sourceEnded = block.last;
}

size_t ReadAhead::Read(char* data, size_t length) {
    size_t got = 0;
    while (got < length && !finished) {
        if (!holding) {
            try {
                producer.Wait();
            } catch (...) {
                finished = true;
                throw;
            }
            holding = true;
            consumed = 0;
        }
        const Block& block = blocks[consumerBlock];
        const size_t n = std::min(length - got, block.length - consumed);
        std::memcpy(data + got, block.bytes.data() + consumed, n);
        got += n;
        consumed += n;
        if (consumed < block.length) break; // the caller's request is met
        holding = false;
        if (block.last) {
            finished = true;
            break;
        }
        consumerBlock ^= 1;
        producer.Start(); // the drained block goes back to the producer
    }
    return got;
}

} // namespace CommonCode
