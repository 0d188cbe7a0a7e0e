#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CommonCode {

// Writes aligned ranges of a file past the page cache (O_DIRECT), for a large file that several threads
// fill at known offsets. Through the page cache each page written is first read (zeros, for a reserved
// file) and then copied into, under the kernel's page faults; a direct write hands the bytes to the disk
// from the process's own memory, costs the processor almost nothing and keeps no dirty pages behind.
//
// A second descriptor of the same open file (reopened through /proc/self/fd, so no name is looked up
// again) carries O_DIRECT; the file's ranges that are not aligned stay with the caller's usual path.
class DirectWrites {
public:
    // The direct descriptor of fd's file, or null when the system gives none (no /proc, a file system
    // without direct I/O, such as an older tmpfs).
    static std::unique_ptr<DirectWrites> Open(int fd, const std::string& fileName);
    ~DirectWrites();
    DirectWrites(const DirectWrites&) = delete;
    DirectWrites& operator=(const DirectWrites&) = delete;

    // What offsets and lengths given to Write are multiples of: the file system's block or its direct I/O
    // alignment, whichever is larger (a power of two, at least 4096).
    size_t Alignment() const { return alignment; }
    // Writes length bytes of data (any address) at offset, both multiples of Alignment(), copying them
    // through an aligned staging buffer. Threads may call it at once for ranges that do not overlap.
    // Returns false when the file system refused a direct write (from then on every call returns false at
    // once): part of the range may be written, and the caller writes all of it again its own way. A failure
    // such as a disk error throws VarnokError naming the file.
    bool Write(const void* data, size_t length, uint64_t offset) const;

    // Bytes one staging buffer holds: one direct write at most.
    static constexpr size_t stagingBytes = size_t{1} << 20;

private:
    struct FreeAligned {
        void operator()(std::byte* memory) const;
    };
    using Staging = std::unique_ptr<std::byte, FreeAligned>;

    DirectWrites(int fd, size_t alignment, const std::string& fileName);
    Staging TakeStaging() const;
    void GiveBack(Staging staging) const;

    int fd;
    size_t alignment;
    std::string fileName;
    mutable std::atomic<bool> refused{false};
    // Staging buffers not in use, one for each thread that has written at once so far.
    mutable std::mutex stagingLock;
    mutable std::vector<Staging> spare;
};

} // namespace CommonCode
