/*
 * Stores blocks as two adjacent arrays, each transfer carrying its own offset, so threads share
 * one descriptor without depending on a file position. Append reserves a byte range, writes it,
 * then records it in the index; TakeBlock claims an index entry and restores the arrays and counts
 * from it. Both leave partial transfers to TransferAll.
 */
#include "varnok/ReadSpill.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/VarnokError.h"
#include "varnok/SpillBlock.h"

namespace Varnok {

namespace {

[[noreturn]] void Fail(const std::string& path, const char* what, int error) {
    throw CommonCode::VarnokError(path + ": " + what + ": " + std::strerror(error));
}

// Writes or reads all of iov at offset, going on after short transfers.
template <typename Transfer>
void TransferAll(Transfer transfer, int fd, iovec* iov, int noIov, int64_t offset, const std::string& path,
                 const char* what) {
    for (;;) {
        // A block of reads too short to leave a fragment has nothing to transfer.
        while (noIov > 0 && iov->iov_len == 0) {
            ++iov;
            --noIov;
        }
        if (noIov == 0) return;
        const ssize_t n = transfer(fd, iov, noIov, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(path, what, errno);
        }
        // No progress with bytes still wanted, such as end of file on a read, sets no errno, so
        // EIO is reported.
        if (n == 0) Fail(path, what, EIO);
        offset += n;
        auto left = static_cast<size_t>(n);
        // Drops finished buffers and trims the one cut short: of 16 and 80 bytes with 40 moved,
        // the second resumes 24 bytes in.
        while (noIov > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --noIov;
        }
        if (noIov > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
}

} // namespace

ReadSpill::ReadSpill(std::string path) : path(std::move(path)) {
    fd = ::open(this->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A throw here skips the destructor, so a file already at path is not removed.
    if (fd < 0) Fail(this->path, "cannot create", errno);
}

ReadSpill::~ReadSpill() {
    ::close(fd);
    std::remove(path.c_str());
}

void ReadSpill::Append(const SpillBlock& block) {
    Entry entry;
    entry.noFragments = block.NoFragments();
    entry.noBases = block.NoBases();
    entry.noReads = block.NoReads();
    const int64_t lengthBytes = LengthBytes(entry.noFragments);
    const int64_t wordBytes = SpillBlock::WordsFor(entry.noBases) * 8;
    // The old end is this block's offset: 3 fragments and 40 bases take 8 + 16 bytes, so the next
    // block starts 24 later.
    entry.offset = end.fetch_add(lengthBytes + wordBytes, std::memory_order_relaxed);
    // The padding after the lengths is written from whatever the array holds: nobody reads it.
    iovec iov[2] = {{const_cast<uint16_t*>(block.Lengths()), static_cast<size_t>(lengthBytes)},
                    {const_cast<uint64_t*>(block.Words()), static_cast<size_t>(wordBytes)}};
    TransferAll(::pwritev, fd, iov, 2, entry.offset, path, "write failed");
    std::lock_guard<std::mutex> guard(indexLock);
    index.push_back(entry);
}

bool ReadSpill::TakeBlock(SpillBlock& block) {
    const int64_t b = nextBlock.fetch_add(1, std::memory_order_relaxed);
    // The counter keeps growing past the last block, so later calls also return false until
    // Rewind.
    if (b >= NoBlocks()) return false;
    const Entry& entry = index[static_cast<size_t>(b)];
    iovec iov[2] = {{block.MutableLengths(), static_cast<size_t>(LengthBytes(entry.noFragments))},
                    {block.MutableWords(), static_cast<size_t>(SpillBlock::WordsFor(entry.noBases) * 8)}};
    TransferAll(::preadv, fd, iov, 2, entry.offset, path, "read failed");
    block.SetContents(entry.noFragments, entry.noBases, entry.noReads);
    return true;
}

} // namespace Varnok
