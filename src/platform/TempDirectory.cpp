#include "platform/TempDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/InterruptCleanup.h"
#include "platform/VarnokError.h"

namespace CommonCode {

namespace {

// The owner file of dir opened and locked exclusively, or -1 when it is missing, is not a regular file, or
// its owner still holds it. Nothing here waits: a FIFO or device planted as the owner file is opened
// without blocking and then passed over, and the lock is only tried. A lock taken on a file that is no
// longer the owner file (its run removed the directory, or another cleaner did, between the opening and the
// locking) proves nothing: the run that held it may have ended only after removing its directory.
int LockOwnerFile(const std::string& dir) {
    const std::string ownerFN = dir + "/" + TempDirectory::ownerFileName;
    const int fd = ::open(ownerFN.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::fstat(fd, &opened) != 0 || opened.st_nlink == 0 || ::lstat(ownerFN.c_str(), &named) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string ReadOwnerPid(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid(text, n > 0 ? static_cast<size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    return pid.empty() ? std::string("unknown") : pid;
}

uint64_t BytesIn(const std::string& dir) {
    namespace fs = std::filesystem;
    uint64_t bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const uintmax_t size = it->file_size(sizeError);
            if (!sizeError) bytes += size;
        }
    }
    return bytes;
}

} // namespace

TempDirectory::TempDirectory(const std::string& parentDir) {
    std::string parent = parentDir.empty() ? std::string("./") : parentDir;
    if (parent.back() != '/') parent += '/';
    std::string pattern = parent + namePrefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    path =
        InterruptCleanup::CreateRegistered([&] {
            if (::mkdtemp(name.data()) == nullptr)
                throw VarnokError(parent + ": cannot create a temporary directory: " + std::strerror(errno));
            return std::string(name.data());
        }) +
        '/';
    // Made, locked and filled under another name and then renamed: a run looking for abandoned directories
    // opens only the owner file, and finds it locked from the moment it exists.
    const std::string ownerFN = path + ownerFileName;
    const std::string newOwnerFN = ownerFN + ".new";
    ownerFd = ::open(newOwnerFN.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (ownerFd < 0 || ::flock(ownerFd, LOCK_EX) != 0 ||
        ::write(ownerFd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()) ||
        ::rename(newOwnerFN.c_str(), ownerFN.c_str()) != 0) {
        const int error = errno;
        if (ownerFd >= 0) ::close(ownerFd);
        // Nothing else is in it yet: removed without opening it, which works even when the failure was
        // that no descriptor was left.
        ::unlink(newOwnerFN.c_str());
        std::string dir = path.substr(0, path.size() - 1);
        if (::rmdir(dir.c_str()) != 0) InterruptCleanup::RemovePath(dir);
        InterruptCleanup::Unregister(dir);
        throw VarnokError(ownerFN + ": cannot create: " + std::strerror(error));
    }
}

TempDirectory::~TempDirectory() {
    std::string dir = path.substr(0, path.size() - 1);
    // The owner file's name goes first, while it is locked: from then on no cleaner can judge the
    // directory (one that opened the file before finds it unlinked once it gets the lock), so the lock's
    // descriptor can be closed before the rest is removed, leaving the removal a descriptor even when a
    // failing run has used up all the others.
    ::unlink((path + ownerFileName).c_str());
    ::close(ownerFd);
    InterruptCleanup::RemovePath(dir);
    InterruptCleanup::Unregister(dir);
}

std::vector<TempDirectory::Abandoned> TempDirectory::FindAbandoned(const std::string& parentDir) {
    namespace fs = std::filesystem;
    std::vector<Abandoned> found;
    std::error_code error;
    const fs::path parent = parentDir.empty() ? fs::path(".") : fs::path(parentDir);
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code statusError;
        if (name.rfind(namePrefix, 0) != 0 || it->is_symlink(statusError) || !it->is_directory(statusError))
            continue;
        const std::string dir = (parent / name).string();
        const int fd = LockOwnerFile(dir);
        if (fd < 0) continue;
        found.push_back({dir, ReadOwnerPid(fd), BytesIn(dir)});
        ::close(fd);
    }
    return found;
}

TempDirectory::Removal TempDirectory::RemoveAbandoned(const std::string& path) noexcept {
    // Locked again: since it was found, another cleaner may have taken it, or removed it already.
    const int fd = LockOwnerFile(path);
    if (fd < 0) return Removal::goneMeanwhile;
    std::error_code error;
    std::filesystem::remove_all(path, error);
    ::close(fd);
    return error ? Removal::failed : Removal::removed;
}

} // namespace CommonCode
