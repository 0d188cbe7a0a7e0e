#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <sys/uio.h>

namespace MerCollections {

// The one temporary file of a run's spilled chunks, however many bins and buckets spill: writers reserve
// their range with one atomic add and write it with pwrite, so spills of different threads never share a
// lock; a range read back is punched out of the file, so the disk holds only what is still to be read.
class SpillFile {
public:
    // Creates path (which must not exist: it lies in the run's private directory).
    explicit SpillFile(std::string path);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Writes bytes at a fresh offset and returns it.
    int64_t Append(const ::iovec* parts, int32_t noParts, int64_t bytes);
    void Read(int64_t offset, void* into, int64_t bytes) const;
    // Gives the range's disk back (best effort: a file system without hole punching keeps it).
    void Discard(int64_t offset, int64_t bytes) const;

    int64_t PeakBytes() const { return peak.load(std::memory_order_relaxed); }

private:
    const std::string path;
    int fd = -1;
    std::atomic<int64_t> end{0};
    mutable std::atomic<int64_t> live{0}, peak{0};
};

} // namespace MerCollections
