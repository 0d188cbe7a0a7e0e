#pragma once
#include <cstddef>

namespace CommonCode {

// Turns the SIGBUS of reading a file mapping past the end of the file (another program truncated the file
// while it was mapped) into a flag its reader checks, so that the reader can stop with a message instead
// of the process dying without one, its temporary outputs left behind. While a guard lives, a SIGBUS whose
// address lies in its range maps a page of zeros over the faulting page and marks the guard: the read
// goes on with zeros, and the reader, which checks Shrunk() before it uses what it read, throws. A SIGBUS
// anywhere else keeps its default action. The handler is the process's, installed by the first guard;
// the guards' ranges live in a fixed table of slots that the handler reads without locking.
class MappedFileGuard {
public:
    // begin and length: the mapping, as mmap returned and was given it.
    MappedFileGuard(const void* begin, size_t length);
    ~MappedFileGuard();
    MappedFileGuard(const MappedFileGuard&) = delete;
    MappedFileGuard& operator=(const MappedFileGuard&) = delete;

    // True once a read of the mapping went past the file's end: what was read since may be zeros.
    bool Shrunk() const;

private:
    int slot = -1; // -1 when every slot was taken: the mapping is then not guarded
};

} // namespace CommonCode
