#include "platform/DirectWrites.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/VarnokError.h"

namespace CommonCode {

namespace {

constexpr size_t minAlignment = 4096;

// The alignment direct writes to fd's file need, or 0 when its file system takes none. Block-aligned
// writes also let ext4 write into reserved blocks under a shared lock, so threads do not queue.
size_t DirectAlignment(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    size_t alignment = std::max(minAlignment, static_cast<size_t>(info.st_blksize));
#ifdef STATX_DIOALIGN
    struct statx extended;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &extended) == 0 && (extended.stx_mask & STATX_DIOALIGN)) {
        if (extended.stx_dio_offset_align == 0) return 0;
        alignment = std::max({alignment, static_cast<size_t>(extended.stx_dio_offset_align),
                              static_cast<size_t>(extended.stx_dio_mem_align)});
    }
#endif
    // A power of two, so that rounding is a mask; and no more than a staging buffer holds.
    if ((alignment & (alignment - 1)) != 0 || alignment > DirectWrites::stagingBytes) return 0;
    return alignment;
}

} // namespace

void DirectWrites::FreeAligned::operator()(std::byte* memory) const {
    std::free(memory);
}

std::unique_ptr<DirectWrites> DirectWrites::Open(int fd, const std::string& fileName) {
    const size_t alignment = DirectAlignment(fd);
    if (alignment == 0) return nullptr;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int direct = ::open(self.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
    if (direct < 0) return nullptr;
    // The same file, not whatever the link might name by now.
    struct stat mine, reopened;
    if (::fstat(fd, &mine) != 0 || ::fstat(direct, &reopened) != 0 || mine.st_dev != reopened.st_dev ||
        mine.st_ino != reopened.st_ino) {
        ::close(direct);
        return nullptr;
    }
    return std::unique_ptr<DirectWrites>(new DirectWrites(direct, alignment, fileName));
}

DirectWrites::DirectWrites(int fd, size_t alignment, const std::string& fileName)
    : fd(fd), alignment(alignment), fileName(fileName) {}

DirectWrites::~DirectWrites() {
    ::close(fd);
}

DirectWrites::Staging DirectWrites::TakeStaging() const {
    {
        std::lock_guard<std::mutex> guard(stagingLock);
        if (!spare.empty()) {
            Staging staging = std::move(spare.back());
            spare.pop_back();
            return staging;
        }
    }
    auto* memory = static_cast<std::byte*>(std::aligned_alloc(alignment, stagingBytes));
    if (memory == nullptr) throw VarnokError(fileName + ": out of memory for a write buffer");
    return Staging(memory);
}

void DirectWrites::GiveBack(Staging staging) const {
    std::lock_guard<std::mutex> guard(stagingLock);
    spare.push_back(std::move(staging));
}

bool DirectWrites::Write(const void* data, size_t length, uint64_t offset) const {
    if (refused.load(std::memory_order_relaxed)) return false;
    if (length % alignment != 0 || offset % alignment != 0)
        throw VarnokError(fileName + ": direct write of " + std::to_string(length) + " bytes at " +
                          std::to_string(offset) + " is not aligned");
    Staging staging = TakeStaging();
    const auto* from = static_cast<const std::byte*>(data);
    size_t done = 0;
    while (done < length) {
        const size_t piece = std::min(stagingBytes, length - done);
        std::memcpy(staging.get(), from + done, piece);
        for (size_t written = 0; written < piece;) {
            const ssize_t n = ::pwrite(fd, staging.get() + written, piece - written,
                                       static_cast<off_t>(offset + done + written));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EINVAL || errno == EOPNOTSUPP)) {
                // The file system takes no direct write after all (or not of this alignment): the caller
                // writes this range its own way.
                refused.store(true, std::memory_order_relaxed);
                GiveBack(std::move(staging));
                return false;
            }
            if (n < 0) throw VarnokError(fileName + ": write failed: " + std::strerror(errno));
            if (n == 0) throw VarnokError(fileName + ": write failed: no bytes written");
            written += static_cast<size_t>(n);
        }
        done += piece;
    }
    GiveBack(std::move(staging));
    return true;
}

} // namespace CommonCode
