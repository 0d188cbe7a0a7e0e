#pragma once
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace CommonCode {

// Runs a block source (a decompressor, a file) on a background thread one block ahead of its consumer, so
// that producing the next block overlaps with using the current one. Not safe for concurrent consumers.
class ReadAhead {
public:
    // source(data, length) fills up to length bytes, fewer only at its end, and may throw.
    using Source = std::function<size_t(char*, size_t)>;
    static constexpr size_t defaultBlockSize = 1 << 20;

    explicit ReadAhead(Source source, size_t blockSize = defaultBlockSize);
    ~ReadAhead(); // stops the producer after the block it is on and joins it
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Up to length bytes in source order; fewer only at the end. Rethrows an error of the source when the
    // consumer reaches the point where it happened.
    size_t Read(char* data, size_t length);

private:
    struct Block {
        std::vector<char> bytes;
        size_t length = 0;
        bool ready = false; // filled and not yet drained: owned by the consumer
        bool last = false;  // the source ended (or failed) with this block
        std::exception_ptr error;
    };
    void Produce();

    Source source;
    Block blocks[2];
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    // Consumer side, touched by the consumer only.
    int consumerBlock = 0;
    size_t consumed = 0; // bytes of blocks[consumerBlock] handed out
    bool finished = false;
    std::thread producer;
};

} // namespace CommonCode
