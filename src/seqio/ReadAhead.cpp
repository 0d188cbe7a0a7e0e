/*
 * Two blocks pass back and forth between a producer thread and the reading thread, both visiting
 * them in the order 0, 1, 0, 1. The ready flag tells whose a block is, so its bytes are filled and
 * copied without holding lock. The source's end or error travels in a block, behind the bytes
 * before it.
 */
#include "seqio/ReadAhead.h"

#include <cstring>

namespace CommonCode {

ReadAhead::ReadAhead(Source source, size_t blockSize) : source(std::move(source)) {
    for (auto& block : blocks)
        block.bytes.resize(blockSize);
    // Started last, because Produce may use both blocks at once and needs them sized.
    producer = std::thread([this] { Produce(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    producer.join();
}

void ReadAhead::Produce() {
    for (int i = 0;; i ^= 1) {
        Block& block = blocks[i];
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return !block.ready || stopping; });
            if (stopping) return;
        }
        // The block is the producer's until it is marked ready again.
        size_t length = 0;
        bool last = false;
        std::exception_ptr error;
        try {
            length = source(block.bytes.data(), block.bytes.size());
            // A full block is not taken as the last. With 8-byte blocks, a 16-byte source gives 8,
            // 8, then 0, and the empty third block carries the end.
            last = length < block.bytes.size();
        } catch (...) {
            error = std::current_exception();
            last = true;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            block.length = length;
            block.last = last;
            block.error = error;
            block.ready = true;
        }
        changed.notify_all();
        if (last) return;
    }
}

size_t ReadAhead::Read(char* data, size_t length) {
    size_t got = 0;
    while (got < length && !finished) {
        Block& block = blocks[consumerBlock];
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return block.ready; });
        }
        if (block.error) {
            // Set before the throw, so that a later Read returns 0 instead of throwing again.
            finished = true;
            std::rethrow_exception(block.error);
        }
        size_t n = std::min(length - got, block.length - consumed);
        std::memcpy(data + got, block.bytes.data() + consumed, n);
        got += n;
        consumed += n;
        if (consumed < block.length) break; // the caller's request is met
        if (block.last) {
            finished = true;
            break;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            block.ready = false;
        }
        changed.notify_all();
        consumerBlock ^= 1;
        consumed = 0;
    }
    return got;
}

} // namespace CommonCode
