/*
 * Keeps an on-disk record of pending renames, so that a set of outputs interrupted halfway can be
 * completed by a later run. Write stores the pairs durably, Finish expects the renames to be done
 * and removes the record once they are on disk, and Recover reads a record left behind, carries
 * out the renames still open and ends through Finish. The record is a heading followed by the
 * source and target paths, each closed by a null byte.
 */
#include "platform/CommitManifest.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicOutput.h"
#include "platform/DirectoryProbe.h"
#include "platform/InterruptCleanup.h"
#include "platform/VarnokError.h"

namespace CommonCode {

namespace {

constexpr const char* heading = "varnok outputs 1\n";

// Flushes a directory's entries (the renames and creations in it) to the disk; false when it cannot.
bool SyncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

void WriteAll(int fd, const std::string& bytes, const std::string& fileName) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw VarnokError(fileName + ": write failed: " + std::strerror(errno));
        p += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace

void CommitManifest::Write(const std::string& manifestFN, const Renames& renames) {
    std::string bytes = heading;
    for (const auto& [from, to] : renames) {
        // Absolute, so that a Recover started from another working directory finds the same files.
        // The null byte cannot occur in a path, so names with spaces or newlines need no escaping.
        bytes += std::filesystem::absolute(from).string();
        bytes += '\0';
        bytes += std::filesystem::absolute(to).string();
        bytes += '\0';
    }
    // Made under a name of its own and renamed: a manifest in place is always whole.
    const std::string stagedFN = InterruptCleanup::CreateRegistered([&] {
        std::string name = manifestFN + ".part.XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) throw VarnokError(manifestFN + ": cannot create: " + std::strerror(errno));
        // Until the lambda returns, the name is known only here, so a failure must remove the
        // staged file itself.
        try {
            WriteAll(fd, bytes, manifestFN);
            // Synced before the rename; otherwise a crash could leave the final name on a file
            // whose contents never reached the disk.
            if (::fsync(fd) != 0) throw VarnokError(manifestFN + ": cannot sync: " + std::strerror(errno));
        } catch (...) {
            ::close(fd);
            ::unlink(name.c_str());
            throw;
        }
        ::close(fd);
        return name;
    });
    // Registered under its final name before the rename, so that a stop removes one or the other.
    InterruptCleanup::CreateRegistered([&] { return manifestFN; });
    if (::rename(stagedFN.c_str(), manifestFN.c_str()) != 0) {
        // Saved at once, as the calls below may change errno before the message is built.
        const int error = errno;
        ::unlink(stagedFN.c_str());
        InterruptCleanup::Unregister(stagedFN);
        InterruptCleanup::Unregister(manifestFN);
        throw VarnokError(manifestFN + ": cannot rename " + stagedFN +
                          " into place: " + std::strerror(error));
    }
    InterruptCleanup::Unregister(stagedFN);
    // The fsync above covers the file's contents; the new name lives in the directory and needs a
    // sync of its own. If that fails, the manifest stays in place and registered.
    if (!SyncDirectory(DirectoryProbe::DirectoryOf(manifestFN)))
        throw VarnokError(DirectoryProbe::DirectoryOf(manifestFN) + ": cannot sync the directory: " + std::strerror(errno));
}

void CommitManifest::Finish(const std::string& manifestFN, const Renames& renames) {
    // A set, so that a directory receiving several outputs is synced once.
    std::set<std::string> directories;
    for (const auto& rename : renames)
        directories.insert(DirectoryProbe::DirectoryOf(rename.second));
    // The renames must be on disk before the manifest goes: otherwise a power failure could keep
    // its removal but lose a rename, with no record left to repeat it. A failed sync throws before
    // the unlink, so the manifest remains for Recover.
    for (const std::string& directory : directories)
        if (!SyncDirectory(directory))
            throw VarnokError(directory + ": cannot sync the directory: " + std::strerror(errno));
    // The outputs are in place and committed; a manifest that cannot be removed would only make the next run
    // find nothing left to rename.
    ::unlink(manifestFN.c_str());
    InterruptCleanup::Unregister(manifestFN);
}

CommitManifest::Recovery CommitManifest::Recover(const std::string& manifestFN) {
    Recovery recovery;
    // O_NOFOLLOW refuses a symbolic link as the last component, O_NONBLOCK keeps the open from
    // hanging on a FIFO, and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(manifestFN.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return recovery;
    struct stat status {};
    std::string bytes;
    // Only a regular file of the effective user, smaller than 1 MiB (1048576 bytes), counts as
    // found; anything else is reported as if there were no manifest.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        status.st_size < (int64_t{1} << 20)) {
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<size_t>(n));
        recovery.found = true;
    }
    ::close(fd);
    if (!recovery.found) return recovery;
    if (bytes.rfind(heading, 0) != 0) {
        recovery.problem = "not a record of outputs; left alone";
        return recovery;
    }
    std::vector<std::string> fields;
    // Each field ends at its null byte, so a last piece without one is dropped, and the loop below
    // passes over a source that has no target.
    for (size_t at = std::strlen(heading), end; (end = bytes.find('\0', at)) != std::string::npos;
         at = end + 1)
        fields.push_back(bytes.substr(at, end - at));
    Renames renames;
    for (size_t f = 0; f + 1 < fields.size(); f += 2) {
        const std::string& from = fields[f];
        const std::string& to = fields[f + 1];
        struct stat staged {};
        // lstat looks at the entry itself, so a symbolic link fails the regular-file test. A
        // source already renamed no longer exists and is skipped, which lets Recover be repeated
        // after stopping partway.
        if (!AtomicOutput::IsTemporaryOf(from, to) || ::lstat(from.c_str(), &staged) != 0 ||
            !S_ISREG(staged.st_mode) || staged.st_uid != ::geteuid())
            continue; // renamed already, or never one of ours
        if (::rename(from.c_str(), to.c_str()) != 0) {
            recovery.problem = to + ": cannot rename " + from + " into place: " + std::strerror(errno);
            return recovery; // the manifest stays, so that a later run tries again
        }
        renames.emplace_back(from, to);
        recovery.renamed.push_back(to);
    }
    try {
        Finish(manifestFN, renames);
    } catch (const VarnokError& error) {
        // Reported in the result instead of thrown, so the caller still learns which outputs were
        // renamed.
        recovery.problem = error.what();
    }
    return recovery;
}

} // namespace CommonCode
