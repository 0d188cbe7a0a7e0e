/*
 * Keeps spilled data in one temporary file that several threads can write at once and read back by
 * offset. Append takes a range from the counter end, writes it in place and returns the offset,
 * which the caller must keep together with the length, since nothing here records either. Read and
 * Discard take that pair back. Failed opens, writes and reads throw a VarnokError, and the
 * destructor unlinks the file.
 */
#include "core/SpillFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "platform/VarnokError.h"

namespace MerCollections {

namespace {

[[noreturn]] void Fail(const std::string& path, const char* what) {
    throw CommonCode::VarnokError(path + ": " + what + ": " + std::strerror(errno));
}

} // namespace

SpillFile::SpillFile(std::string path) : path(std::move(path)) {
    fd = ::open(this->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) Fail(this->path, "cannot create");
}

SpillFile::~SpillFile() {
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
}

int64_t SpillFile::Append(const ::iovec* parts, int32_t noParts, int64_t bytes) {
    const int64_t offset = end.fetch_add(bytes, std::memory_order_relaxed);
    int64_t at = offset;
    // A copy, because a short write moves the start of a part forward. With parts of 100 and 50
    // bytes and 120 written, the first is skipped and the second goes on at its byte 20 with 30
    // left.
    std::vector<::iovec> rest(parts, parts + noParts);
    size_t first = 0;
    while (first < rest.size()) {
        const int count = static_cast<int>(std::min<size_t>(rest.size() - first, IOV_MAX));
        const ssize_t written = ::pwritev(fd, rest.data() + first, count, at);
        if (written < 0) {
            if (errno == EINTR) continue;
            Fail(path, "cannot write");
        }
        if (written == 0) {
            errno = ENOSPC;
            Fail(path, "cannot write");
        }
        at += written;
        size_t done = static_cast<size_t>(written);
        while (first < rest.size() && done >= rest[first].iov_len) done -= rest[first++].iov_len;
        if (first < rest.size()) {
            rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + done;
            rest[first].iov_len -= done;
        }
    }
    const int64_t now = live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    int64_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once another thread has stored a peak at
    // least this high.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return offset;
}

void SpillFile::Read(int64_t offset, void* into, int64_t bytes) const {
    auto* out = static_cast<char*>(into);
    while (bytes > 0) {
        const ssize_t got = ::pread(fd, out, static_cast<size_t>(bytes), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            Fail(path, "cannot read");
        }
        if (got == 0) {
            errno = EIO;
            Fail(path, "cannot read (file cut short)");
        }
        out += got;
        offset += got;
        bytes -= got;
    }
}

void SpillFile::Discard(int64_t offset, int64_t bytes) const {
    (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, bytes);
    live.fetch_sub(bytes, std::memory_order_relaxed);
}

} // namespace MerCollections
