/*
 * Judges an output name by following its symbolic links one hop at a time, so that the directory
 * holding each link can be tested before the link is read. The walk ends at a descriptor's name,
 * an absent name or the first object that is not a link. Given a descriptor, it also compares that
 * object with the open file.
 */
#include "platform/SharedDirectoryRule.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/VarnokError.h"

namespace CommonCode {

namespace {

constexpr const char* changed = "was replaced while it was opened for writing; nothing was written to it";

// Called once links, regular files and directories are ruled out, so what is neither FIFO nor
// socket is a device.
const char* SpecialKind(mode_t mode) {
    return S_ISFIFO(mode) ? "a FIFO" : S_ISSOCK(mode) ? "a socket" : "a device";
}

} // namespace

bool SharedDirectoryRule::IsShared(const std::string& directory) {
    struct stat parent {};
    return ::stat(directory.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode) &&
           (parent.st_mode & S_ISVTX) != 0 && (parent.st_mode & S_IWOTH) != 0;
}

bool SharedDirectoryRule::NamesDescriptor(const std::string& path) {
    return path.rfind("/dev/fd/", 0) == 0 ||
           (path.rfind("/proc/", 0) == 0 && path.find("/fd/") != std::string::npos);
}

void SharedDirectoryRule::CheckOutputName(const std::string& fileName, int openedFd) {
    std::string path = fileName;
    for (int hop = 0; hop < 40; ++hop) { // the kernel's own limit on links followed
        // Tested on every hop: /dev/stdout gets here only through its link to /proc/self/fd/1,
        // whose own link text may be no path at all (pipe:[123]).
        if (NamesDescriptor(path)) return;
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0) {
            if (openedFd >= 0) throw VarnokError(fileName + ": " + changed);
            return;
        }
        const size_t slash = path.find_last_of('/');
        // The slash is kept so that "/out" gives "/" and not an empty name.
        const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        if (!S_ISLNK(named.st_mode)) {
            struct stat opened {};
            // Device and inode together identify a file; either number alone can repeat.
            if (openedFd >= 0 && (::fstat(openedFd, &opened) != 0 || opened.st_dev != named.st_dev ||
                                  opened.st_ino != named.st_ino))
                throw VarnokError(fileName + ": " + changed);
            if (S_ISREG(named.st_mode) || S_ISDIR(named.st_mode) || named.st_uid == ::geteuid() ||
                !IsShared(directory))
                return;
            throw VarnokError(fileName + ": is " + SpecialKind(named.st_mode) + " of another user (uid " +
                              std::to_string(named.st_uid) +
                              ") in a directory that everyone may write to (sticky), which is not written "
                              "to: remove it or name another file");
        }
        if (IsShared(directory))
            throw VarnokError(
                fileName + ": is a symbolic link in a directory that everyone may write to (sticky), which "
                           "is not followed: remove it or name another file");
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            if (openedFd >= 0) throw VarnokError(fileName + ": " + changed);
            return;
        }
        // readlink adds no terminating zero, so the length comes from n.
        const std::string next(target, static_cast<size_t>(n));
        // A relative target starts from the link's directory: "/data/out" leading to "run/x"
        // becomes "/data/run/x".
        path = next.front() == '/' || slash == std::string::npos ? next : path.substr(0, slash + 1) + next;
    }
    if (openedFd >= 0) throw VarnokError(fileName + ": " + changed);
}

} // namespace CommonCode
