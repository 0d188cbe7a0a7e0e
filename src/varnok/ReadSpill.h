#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Varnok {

class SpillBlock;

// The spill of one input file: its reads' fragments as SpillBlocks, written by the counting threads of the
// first pass and read back by those of the later passes in place of the file. On disk each block is its
// lengths (uint16 each, padded to 8 bytes) then its words, at the offset its index entry records; the
// index stays in memory. The order of the blocks is whatever the threads made it: counts do not depend on
// it. The file is created exclusively and removed with the object.
class ReadSpill {
public:
    explicit ReadSpill(std::string path);
    ~ReadSpill();
    ReadSpill(const ReadSpill&) = delete;
    ReadSpill& operator=(const ReadSpill&) = delete;

    // Writes block to the file. Any number of threads at once: the block's place is taken with one atomic,
    // the write needs no lock and its index entry is recorded under a short one. Throws VarnokError naming
    // the file on failure.
    void Append(const SpillBlock& block);
    // Reading: Rewind once, with no thread reading, then every thread calls TakeBlock until it returns
    // false; each block goes to exactly one caller. Throws VarnokError naming the file on failure.
    void Rewind() { nextBlock.store(0, std::memory_order_relaxed); }
    bool TakeBlock(SpillBlock& block);

    int64_t Bytes() const { return end.load(std::memory_order_relaxed); }
    int64_t NoBlocks() const { return static_cast<int64_t>(index.size()); }
    const std::string& Path() const { return path; }

private:
    struct Entry {
        int64_t offset = 0;
        int64_t noBases = 0;
        int64_t noReads = 0;
        int32_t noFragments = 0;
    };
    static int64_t LengthBytes(int32_t noFragments) { return (int64_t{noFragments} * 2 + 7) & ~int64_t{7}; }

    std::string path;
    int fd = -1;
    std::atomic<int64_t> end{0};
    std::mutex indexLock;
    std::vector<Entry> index; // complete once the writing pass has ended; only read afterwards
    alignas(64) std::atomic<int64_t> nextBlock{0};
};

} // namespace Varnok
