#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/BackgroundJob.h"

namespace CommonCode {

// Runs a block source (a decompressor, a file) on a background thread one block ahead of its consumer, so
// that producing the next block overlaps with using the current one. Two blocks, filled in turn: the
// producer fills one while the consumer drains the other, and the consumer hands each block back (asks for
// its next fill) as soon as it has drained it. Every call of the source is made on the producer's thread.
// Not safe for concurrent consumers.
class ReadAhead {
public:
    // source(data, length) fills up to length bytes, fewer only at its end, and may throw.
    using Source = std::function<size_t(char*, size_t)>;
    static constexpr size_t defaultBlockSize = 1 << 20;

    explicit ReadAhead(Source source, size_t blockSize = defaultBlockSize);
    ~ReadAhead() = default; // the producer finishes the block it is on and is joined
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Up to length bytes in source order; fewer only at the end. Rethrows an error of the source when the
    // consumer reaches the point where it happened.
    size_t Read(char* data, size_t length);

private:
    struct Block {
        std::vector<char> bytes;
        size_t length = 0;
        bool last = false; // the source ended with this block
    };
    void Produce();

    Source source;
    Block blocks[2];
    // The producer's, touched by its runs only: the block the next run fills, and whether the source ended.
    int producing = 0;
    bool sourceEnded = false;
    // The consumer's: the blocks come to it in the order they are filled.
    int consumerBlock = 0;
    bool holding = false; // blocks[consumerBlock] is filled (waited for) and not yet drained
    size_t consumed = 0;  // bytes of blocks[consumerBlock] handed out
    bool finished = false;
    BackgroundJob producer; // last: joined before the blocks and the source go
};

} // namespace CommonCode
