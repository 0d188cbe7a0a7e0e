#include "platform/AtomicOutput.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CommitManifest.h"
#include "platform/InterruptCleanup.h"
#include "platform/SharedDirectoryRule.h"
#include "platform/VarnokError.h"

namespace CommonCode {

namespace {

constexpr const char* partInfix = ".part.";
constexpr size_t uniqueChars = 6; // the XXXXXX that mkostemp replaces, with letters and digits

// The directory of fileName as a path to open ("." when it has none), and the name in it.
std::pair<std::string, std::string> SplitName(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    if (slash == std::string::npos) return {".", fileName};
    return {slash == 0 ? "/" : fileName.substr(0, slash), fileName.substr(slash + 1)};
}

// A flock on a directory, held while the object lives; Held() false when the directory could not be
// opened or locked.
class DirectoryLock {
public:
    DirectoryLock(const std::string& directory, int operation)
        : fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        while (fd >= 0 && ::flock(fd, operation) != 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            fd = -1;
        }
    }
    ~DirectoryLock() {
        if (fd >= 0) ::close(fd);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    bool Held() const { return fd >= 0; }

private:
    int fd;
};

bool IsTemporaryName(const std::string& name, const std::string& finalName) {
    const std::string prefix = finalName + partInfix;
    if (name.size() != prefix.size() + uniqueChars || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

} // namespace

AtomicOutput::AtomicOutput(const std::string& finalFN, Streaming streaming, size_t bufferSize)
    : finalFN(finalFN) {
    // Here as well as before a run's work: the name may have been planted since.
    SharedDirectoryRule::CheckOutputName(finalFN);
    if (streaming == Streaming::allowed && IsStreamTarget(finalFN)) {
        streamed = true;
        tempFN = finalFN;
        writer = std::make_unique<BinaryWriter>(finalFN, BinaryWriter::Mode::Stream, bufferSize);
        SharedDirectoryRule::CheckOutputName(finalFN, writer->Descriptor());
        return;
    }
    // The temporary name starts with the final one, so a message about it still names the file the user
    // asked for. Its end is unpredictable rather than the process id: a run killed without clean-up leaves
    // its staging files, and a later run with the same process id (PID 1 in every container) must not
    // meet them.
    tempFN = InterruptCleanup::CreateRegistered([&] {
        const DirectoryLock making(SplitName(finalFN).first, LOCK_SH);
        writer = std::make_unique<BinaryWriter>(finalFN + partInfix + "XXXXXX",
                                                BinaryWriter::Mode::CreateUnique, bufferSize);
        lockFd = ::open(writer->FileName().c_str(), O_RDONLY | O_CLOEXEC);
        if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            const std::string madeFN = writer->FileName();
            writer.reset();
            ::unlink(madeFN.c_str());
            if (lockFd >= 0) ::close(lockFd);
            throw VarnokError(madeFN + ": cannot lock: " + std::strerror(error));
        }
        return writer->FileName();
    });
}

AtomicOutput::~AtomicOutput() {
    if (!committed && !streamed) {
        writer.reset();
        ::unlink(tempFN.c_str());
        InterruptCleanup::Unregister(tempFN);
    }
    // Only once the name is gone: a cleaner that opened the file before finds it unlinked when it locks it.
    if (lockFd >= 0) ::close(lockFd);
}

void AtomicOutput::Close() {
    writer->Close();
}

void AtomicOutput::Commit() {
    CommitAll({this});
}

bool AtomicOutput::IsTemporaryOf(const std::string& tempFN, const std::string& finalFN) {
    const auto [tempDirectory, tempName] = SplitName(tempFN);
    const auto [finalDirectory, finalName] = SplitName(finalFN);
    return tempDirectory == finalDirectory && IsTemporaryName(tempName, finalName);
}

void AtomicOutput::CommitAll(const std::vector<AtomicOutput*>& outputs, const std::string& manifestFN,
                             const std::function<void(size_t)>& afterRename) {
    const unsigned mode = CreateMode();
    CommitManifest::Renames renames;
    for (AtomicOutput* output : outputs) {
        if (output == nullptr) continue;
        output->Close();
        if (output->streamed) continue;
        if (::chmod(output->tempFN.c_str(), mode) != 0)
            throw VarnokError(output->finalFN + ": cannot set permissions: " + std::strerror(errno));
        // Renamed into place, a file must hold what was written even after a crash.
        if (::fsync(output->lockFd) != 0)
            throw VarnokError(output->finalFN + ": cannot sync: " + std::strerror(errno));
        renames.emplace_back(output->tempFN, output->finalFN);
    }
    if (!manifestFN.empty()) CommitManifest::Write(manifestFN, renames);
    try {
        InterruptCleanup::RenameRegistered(renames, afterRename);
    } catch (const VarnokError&) {
        // The outputs renamed so far stay; the error names the one that failed.
        if (!manifestFN.empty()) {
            ::unlink(manifestFN.c_str());
            InterruptCleanup::Unregister(manifestFN);
        }
        throw;
    }
    for (AtomicOutput* output : outputs) {
        if (output == nullptr) continue;
        output->committed = true;
        if (output->lockFd >= 0) ::close(output->lockFd);
        output->lockFd = -1;
    }
    if (!manifestFN.empty()) CommitManifest::Finish(manifestFN, renames);
}

std::vector<AtomicOutput::StaleTemporary> AtomicOutput::FindStaleTemporaries(const std::string& finalFN,
                                                                             bool remove) {
    const auto [directory, finalName] = SplitName(finalFN);
    std::vector<StaleTemporary> stale;
    const DirectoryLock judging(directory, LOCK_EX);
    if (!judging.Held()) return stale;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!IsTemporaryName(name, finalName)) continue;
        const std::string path = (directory == "." && finalFN.find('/') == std::string::npos)
                                     ? name
                                     : (directory == "/" ? "/" : directory + "/") + name;
        // Never waits: a FIFO of that name is opened without blocking and passed over.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat named {};
        // Locked, still linked and still the file of that name: no live writer holds it.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            StaleTemporary found{path, static_cast<uint64_t>(opened.st_size), false};
            if (remove) found.removed = ::unlink(path.c_str()) == 0;
            stale.push_back(found);
        }
        ::close(fd);
    }
    return stale;
}

void AtomicOutput::ReportStaleTemporaries(const std::vector<std::string>& finalFNs, bool remove,
                                          const std::string& cleanOption, std::ostream& err) {
    for (const std::string& finalFN : finalFNs)
        for (const StaleTemporary& file : FindStaleTemporaries(finalFN, remove)) {
            char size[32];
            if (file.bytes < 1000000)
                std::snprintf(size, sizeof size, "%llu bytes", static_cast<unsigned long long>(file.bytes));
            else
                std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(file.bytes) / 1e6);
            const std::string what =
                std::string("temporary file of an earlier run that was killed while writing it, ") + size;
            if (!remove)
                err << file.path << ": " << what << "; " << cleanOption << " removes it" << std::endl;
            else if (file.removed)
                err << file.path << ": removed the " << what << std::endl;
            else
                err << file.path << ": could not remove the " << what << std::endl;
        }
}

bool AtomicOutput::IsStreamTarget(const std::string& fileName) {
    struct stat target {};
    if (::stat(fileName.c_str(), &target) == 0 &&
        (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode) || S_ISSOCK(target.st_mode)))
        return true;
    std::string path = fileName;
    for (int hop = 0; hop < 16; ++hop) { // the links' own names, before they lead to the file
        if (SharedDirectoryRule::NamesDescriptor(path)) return true;
        char link[4096];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0) return false;
        std::string next(link, static_cast<size_t>(n));
        if (next.front() != '/') {
            const size_t slash = path.find_last_of('/');
            next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
        }
        path = next;
    }
    return false;
}

unsigned AtomicOutput::CreateMode() {
    // The umask is read from /proc rather than with umask(2), which would change it for a moment under
    // threads that may be creating files.
    unsigned mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
            break;
        }
    return 0666u & ~mask;
}

} // namespace CommonCode
