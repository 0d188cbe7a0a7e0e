/*
 * Writes and reads files through raw descriptors, turning system errors into exceptions that carry
 * the file name. Sequential output gathers in a buffer that Flush hands to WriteThrough;
 * positional output bypasses that buffer and its file position, going by direct writes, a shared
 * mapping or pwrite. The reader keeps its unread bytes between start and end, and Fill replaces
 * them once they are used up. Interrupted reads and writes are retried, and short ones continued.
 */
#include "platform/BinaryFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DirectWrites.h"
#include "platform/VarnokError.h"

namespace CommonCode {

namespace {
[[noreturn]] void Fail(const std::string& fileName, const char* what, int error) {
    throw VarnokError(fileName + ": " + what + ": " + std::strerror(error));
}
} // namespace

BinaryWriter::BinaryWriter(const std::string& fileName, Mode mode, size_t bufferSize)
    : fileName(fileName), buffer(bufferSize) {
    if (mode == Mode::CreateUnique) {
        // mkostemp overwrites the X characters in place, so it needs a writable copy ending in a
        // null byte.
        std::vector<char> name(fileName.begin(), fileName.end());
        name.push_back('\0');
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) Fail(fileName, "cannot create", errno);
        this->fileName = name.data();
        return;
    }
    if (mode == Mode::Stream) {
        fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) Fail(fileName, "cannot open for writing", errno);
        return;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    flags |= mode == Mode::CreateExclusive ? O_EXCL : O_TRUNC;
    fd = ::open(fileName.c_str(), flags, mode == Mode::CreateExclusive ? 0600 : 0666);
    if (fd < 0) Fail(fileName, "cannot create", errno);
}

BinaryWriter::BinaryWriter(int borrowedFd, const std::string& fileName, size_t bufferSize)
    : fileName(fileName), fd(borrowedFd), ownsFd(false), buffer(bufferSize) {}

BinaryWriter::~BinaryWriter() {
    if (fd >= 0 && ownsFd) ::close(fd);
}

void BinaryWriter::WriteThrough(const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Set before Fail throws, so that the caller can ask ReaderGone after catching the
            // error.
            readerGone = errno == EPIPE;
            Fail(fileName, "write failed", errno);
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
}

void BinaryWriter::Write(const void* data, size_t length) {
    // With a buffer of 100000 bytes holding 99990, a Write of 20 flushes first and then buffers
    // its 20 bytes; one of 100000 or more goes straight to the descriptor after the flush, which
    // keeps the bytes in order.
    if (used + length > buffer.size()) {
        Flush();
        if (length >= buffer.size()) {
            WriteThrough(data, length);
            return;
        }
    }
    std::memcpy(buffer.data() + used, data, length);
    used += length;
}

bool BinaryWriter::Positional() const {
    // A shared writable mapping needs the file open for reading too.
    struct stat info;
    // Of the modes, just CreateUnique passes, as mkostemp opens for reading and writing while the
    // open calls above ask for O_WRONLY. A borrowed descriptor passes or not by its own flags.
    return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
}

void BinaryWriter::Reserve(uint64_t size) {
    if (size == 0) return;
    // posix_fallocate returns the error number and leaves errno alone, hence rc in the message.
    if (const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size)); rc != 0) Fail(fileName, "write failed", rc);
    if (!direct) direct = DirectWrites::Open(fd, fileName);
}

void BinaryWriter::WriteAt(const void* data, size_t length, uint64_t offset) const {
    if (length == 0) return;
    const auto* bytes = static_cast<const char*>(data);
    if (direct) {
        const uint64_t alignment = direct->Alignment(), end = offset + length;
        // The start is rounded up and the end down to whole blocks. With an alignment of 4096,
        // offset 5000 and length 10000, end is 15000, first 8192 and last 12288: 4096 bytes go
        // directly, with 3192 before them and 2712 after them mapped. When no whole block fits, or
        // the direct write returns false, the entire range takes the mapped path below.
        const uint64_t first = (offset + alignment - 1) / alignment * alignment;
        const uint64_t last = end / alignment * alignment;
        if (first < last && direct->Write(bytes + (first - offset), last - first, first)) {
            WriteMapped(bytes, first - offset, offset, true);
            WriteMapped(bytes + (last - offset), end - last, last, true);
            return;
        }
    }
    WriteMapped(bytes, length, offset, false);
}

void BinaryWriter::WriteMapped(const void* data, size_t length, uint64_t offset, bool fewPages) const {
    if (length == 0) return;
    static const auto pageSize = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // mmap accepts only page-aligned offsets, so the mapping begins at the page holding offset.
    // With 4096-byte pages, offset 5000 gives start 4096, and the data is copied 904 bytes into
    // the mapping.
    const uint64_t start = offset / pageSize * pageSize;
    const size_t span = static_cast<size_t>(offset + length - start);
    void* address = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(start));
    if (address != MAP_FAILED) {
        // Read-ahead would bring pages of the direct writes' ranges into the page cache while they are
        // written past it.
        if (fewPages) ::madvise(address, span, MADV_RANDOM);
        // The file must already reach over this range, which is what Reserve provides: touching a
        // mapped page wholly beyond the end of the file raises SIGBUS instead of returning an
        // error.
        std::memcpy(static_cast<char*>(address) + (offset - start), data, length);
        ::munmap(address, span);
        return;
    }
    // A file system that cannot map the file takes the bytes by pwrite.
    WriteCachedAt(data, length, offset);
}

void BinaryWriter::StartWriteback(uint64_t offset, uint64_t length) const {
    // Only a hint: a file system without it syncs everything at the commit, as it would anyway.
    if (length != 0) ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

void BinaryWriter::WriteCachedAt(const void* data, size_t length, uint64_t offset) const {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, p, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(fileName, "write failed", errno);
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
}

void BinaryWriter::Flush() {
    if (used > 0) {
        size_t n = used;
        // Cleared before the write, so that after a failure a later Flush or Close does not send
        // the same bytes again.
        used = 0;
        WriteThrough(buffer.data(), n);
    }
}

void BinaryWriter::Close() {
    if (fd < 0) return;
    // If this throws, fd is still set, and the destructor closes an owned descriptor.
    Flush();
    direct.reset();
    if (!ownsFd) {
        fd = -1;
        return;
    }
    int rc = ::close(fd);
    // Forgotten before the result is looked at, so that the destructor cannot close a number that
    // may by then belong to another file. On Linux the descriptor is gone even when close reports
    // EINTR.
    fd = -1;
    if (rc != 0 && errno != EINTR) Fail(fileName, "close failed", errno);
}

BinaryReader::BinaryReader(const std::string& fileName, size_t bufferSize)
    : fileName(fileName), buffer(bufferSize) {
    fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail(fileName, "cannot open", errno);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

BinaryReader::~BinaryReader() {
    Close();
}

// Called only with the buffer used up, since it overwrites the contents. False means the end of
// the file; errors throw.
bool BinaryReader::Fill() {
    start = end = 0;
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(fileName, "read failed", errno);
        }
        end = static_cast<size_t>(n);
        return n > 0;
    }
}

size_t BinaryReader::Read(void* data, size_t length) {
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < length) {
        // The buffer is emptied before the descriptor is consulted, so after Close the bytes
        // already buffered are still delivered, and then the count falls short.
        if (start == end && (fd < 0 || !Fill())) break;
        size_t n = std::min(length - got, end - start);
        std::memcpy(p + got, buffer.data() + start, n);
        start += n;
        got += n;
    }
    return got;
}

uint64_t BinaryReader::Size() const {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) Fail(fileName, "cannot learn the size", fd < 0 ? EBADF : errno);
    return static_cast<uint64_t>(st.st_size);
}

bool BinaryReader::ReadExactAt(void* data, size_t length, uint64_t offset) const {
    char* p = static_cast<char*>(data);
    while (length > 0) {
        ssize_t n = ::pread(fd, p, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(fileName, "read failed", errno);
        }
        // The file ended early; the bytes read so far are already in data.
        if (n == 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

void BinaryReader::Seek(uint64_t offset) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) Fail(fileName, "cannot seek", errno);
    // The kernel's position runs ahead of the reader's by the buffered bytes, so keeping them
    // would serve data from the old place. They are dropped only once the seek has succeeded.
    start = end = 0;
}

void BinaryReader::Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace CommonCode
