/*
 * Wraps a POSIX descriptor for sequential input: the constructor opens it, and Close or the
 * destructor releases it. An fd of -1 marks the file closed; Read then delivers nothing and a
 * second Close has no effect.
 */
#include "seqio/FdFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/VarnokError.h"

namespace CommonCode {

FdFile::FdFile(const std::string& fileName, std::atomic<int64_t>* bytesRead)
    : fileName(fileName), bytesRead(bytesRead) {
    fd = ::open(SystemPath(fileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw VarnokError(fileName + ": cannot open: " + std::strerror(errno));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FdFile::~FdFile() {
    Close();
}

size_t FdFile::Read(char* data, size_t length) {
    size_t got = 0;
    while (got < length && fd >= 0) {
        ssize_t n = ::read(fd, data + got, length - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw VarnokError(fileName + ": read failed: " + std::strerror(errno));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // Added once per call for all the loop's reads together; a call that throws adds nothing.
    if (bytesRead) bytesRead->fetch_add(static_cast<int64_t>(got), std::memory_order_relaxed);
    return got;
}

std::string FdFile::SystemPath(const std::string& fileName) {
    return fileName == standardInputName ? std::string("/dev/stdin") : fileName;
}

// A failed stat gives false, so InputSizeEstimate goes on to open the file and reports the open
// error.
bool FdFile::IsStream(const std::string& fileName) {
    struct stat status {};
    return ::stat(SystemPath(fileName).c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
           !S_ISDIR(status.st_mode);
}

void FdFile::Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace CommonCode
