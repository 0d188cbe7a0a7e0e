#include "seqio/ReadAhead.h"

#include <algorithm>
#include <cstring>

namespace CommonCode {

ReadAhead::ReadAhead(Source source, size_t blockSize)
    : source(std::move(source)), producer([this] { Produce(); }, "read-ahead") {
    for (auto& block : blocks)
        block.bytes.resize(blockSize);
    producer.Start();
}

void ReadAhead::Produce() {
    Block& block = blocks[filling];
    block.length = source(block.bytes.data(), block.bytes.size());
    block.last = block.length < block.bytes.size();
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
            consumerBlock = filling;
            consumed = 0;
            holding = true;
            // The other block was drained before this one was taken: the producer may fill it now.
            if (!blocks[consumerBlock].last) {
                filling = consumerBlock ^ 1;
                producer.Start();
            }
        }
        const Block& block = blocks[consumerBlock];
        const size_t n = std::min(length - got, block.length - consumed);
        std::memcpy(data + got, block.bytes.data() + consumed, n);
        got += n;
        consumed += n;
        if (consumed < block.length) break; // the caller's request is met
        holding = false;
        if (block.last) finished = true;
    }
    return got;
}

} // namespace CommonCode
