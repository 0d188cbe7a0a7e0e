#include "tools/TextDestination.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/VarnokError.h"

namespace Varnok {

TextDestination::TextDestination(const std::string& fileName) {
    if (fileName.empty()) {
        standardOutput = std::make_unique<CommonCode::BinaryWriter>(STDOUT_FILENO, "standard output");
        return;
    }
    file = std::make_unique<CommonCode::AtomicOutput>(PlaceOfOutput(fileName, true),
                                                      CommonCode::AtomicOutput::Streaming::allowed);
}

namespace {

// True when fileName, or a link it leads through, is a symbolic link in a sticky directory that everyone
// may write to (/tmp, a shared scratch directory): anyone could have planted it there, leading to a file of
// the user's that the output would replace.
bool LinkInSharedDirectory(const std::string& fileName) {
    std::string path = fileName;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
        const size_t slash = path.find_last_of('/');
        const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        struct stat parent {};
        if (::stat(directory.c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) != 0 &&
            (parent.st_mode & S_IWOTH) != 0)
            return true;
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return false;
        std::string next(target, static_cast<size_t>(n));
        path = next.front() == '/' || slash == std::string::npos ? next : path.substr(0, slash + 1) + next;
    }
    return false;
}

} // namespace

std::string TextDestination::PlaceOfOutput(const std::string& fileName, bool mayStream, const char* what) {
    if (LinkInSharedDirectory(fileName))
        throw CommonCode::VarnokError(fileName +
                                      ": is a symbolic link in a directory that everyone may write "
                                      "to (sticky), which is not followed: remove it or name "
                                      "another file");
    struct stat status;
    const bool exists = ::stat(fileName.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) throw CommonCode::VarnokError(fileName + ": names a directory");
    const bool streamTarget = CommonCode::AtomicOutput::IsStreamTarget(fileName);
    if (streamTarget && mayStream) return fileName;
    if (streamTarget || (exists && !S_ISREG(status.st_mode)))
        throw CommonCode::VarnokError(fileName +
                                      ": is not a regular file (a device, FIFO, socket or a "
                                      "descriptor's name), which " +
                                      what + " renamed into place would replace");
    if (exists) {
        std::error_code error;
        if (!std::filesystem::is_symlink(fileName, error)) return fileName;
        const std::filesystem::path target = std::filesystem::canonical(fileName, error);
        return error ? fileName : target.string();
    }
    // The temporary file is made beside the final name: a missing directory is reported under that name.
    const size_t slash = fileName.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : fileName.substr(0, slash + 1);
    if (::access(directory.c_str(), W_OK | X_OK) != 0)
        throw CommonCode::VarnokError(fileName + ": cannot create: " + std::strerror(errno));
    return fileName;
}

void TextDestination::CheckNotTable(const std::string& fileName, const std::string& tableFN) {
    std::error_code error;
    if (!fileName.empty() && std::filesystem::equivalent(fileName, tableFN, error))
        throw CommonCode::VarnokError(fileName + ": the text would replace the table " + tableFN);
}

void TextDestination::Commit() {
    if (file)
        file->Commit();
    else
        standardOutput->Close();
}

} // namespace Varnok
