#include "platform/OutputLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DirectoryProbe.h"
#include "platform/InterruptCleanup.h"
#include "platform/SharedDirectoryRule.h"
#include "platform/VarnokError.h"

namespace CommonCode {

namespace {

// Empty when the read fails or the holder has not written its id yet; the message then leaves the
// process out.
std::string HolderOf(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid(text, n > 0 ? static_cast<size_t>(n) : 0);
    while (!pid.empty() && pid.back() == '\n')
        pid.pop_back();
    return pid;
}

// The process id is written into the lock file, after truncating it: only a regular file may be taken, and in
// a shared directory only one of the user's own, since another user may have planted the name there (a file
// of theirs would be overwritten, a FIFO would hand them the process id).
void RefuseForeignLockFile(int& fd, const std::string& lockFN) {
    struct stat held {};
    if (::fstat(fd, &held) != 0) {
        const int error = errno;
        ::close(fd);
        fd = -1;
        throw VarnokError(lockFN + ": cannot read the lock file's status: " + std::strerror(error));
    }
    std::string cause;
    if (!S_ISREG(held.st_mode))
        cause = ": the lock file's name is taken by something that is not a regular file: remove it or choose "
                "another output name";
    else if (held.st_uid != ::geteuid() && SharedDirectoryRule::IsShared(DirectoryProbe::DirectoryOf(lockFN)))
        cause = ": is a file of another user (uid " + std::to_string(held.st_uid) +
                ") in a directory that everyone may write to (sticky), which is not taken as a lock: remove "
                "it or choose another output name";
    if (cause.empty()) return;
    ::close(fd);
    fd = -1;
    throw VarnokError(lockFN + cause);
}

} // namespace

OutputLock::OutputLock(const std::string& lockFN) : lockFN(lockFN) {
    InterruptCleanup::CreateRegistered([&] {
        for (;;) {
            fd = ::open(lockFN.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd < 0) throw VarnokError(lockFN + ": cannot create the lock file: " + std::strerror(errno));
            RefuseForeignLockFile(fd, lockFN);
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                const std::string holder = error == EWOULDBLOCK ? HolderOf(fd) : std::string();
                ::close(fd);
                fd = -1;
                if (error != EWOULDBLOCK)
                    throw VarnokError(lockFN + ": cannot lock: " + std::strerror(error));
                throw VarnokError(lockFN + ": another run" +
                                  (holder.empty() ? "" : " (process " + holder + ")") +
                                  " is writing outputs of this name; wait for it to end or choose another "
                                  "output name");
            }
            struct stat held {};
            struct stat named {};
            if (::fstat(fd, &held) == 0 && ::stat(lockFN.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                break;
            ::close(fd); // its holder removed it before we locked it
            fd = -1;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        // The process id only serves another run's message: a lock without it still locks.
        [[maybe_unused]] const bool recorded =
            ::ftruncate(fd, 0) == 0 &&
            ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
        return lockFN;
    });
}

// Closing comes last, as it drops the flock.
OutputLock::~OutputLock() {
    ::unlink(lockFN.c_str()); // while the lock is held: see the class comment
    InterruptCleanup::Unregister(lockFN);
    ::close(fd);
}

} // namespace CommonCode
