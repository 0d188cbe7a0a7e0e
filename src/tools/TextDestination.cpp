/*
 * Chooses where output goes and under which name it is renamed into place. The constructor sets
 * exactly one of file and standardOutput, which Writer and Commit rely on. PlaceOfOutput makes the
 * checks that must come before a file is created, and table outputs use it too, with streaming
 * refused.
 */
#include "tools/TextDestination.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SharedDirectoryRule.h"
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

std::string TextDestination::PlaceOfOutput(const std::string& fileName, bool mayStream, const char* what) {
    CommonCode::SharedDirectoryRule::CheckOutputName(fileName);
    struct stat status;
    // stat follows links, so a link to a directory or a device is judged by what it leads to.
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
        // Only a link is resolved; a plain name is returned as typed. If resolving fails, the
        // typed name is used too.
        if (!std::filesystem::is_symlink(fileName, error)) return fileName;
        const std::filesystem::path target = std::filesystem::canonical(fileName, error);
        return error ? fileName : target.string();
    }
    // The temporary file is made beside the final name: a missing directory is reported under that name.
    const size_t slash = fileName.rfind('/');
    // The slash is kept, so that "/a.txt" gives "/" and not an empty name. Creating a file needs
    // both write and search permission on the directory.
    const std::string directory = slash == std::string::npos ? "." : fileName.substr(0, slash + 1);
    if (::access(directory.c_str(), W_OK | X_OK) != 0)
        throw CommonCode::VarnokError(fileName + ": cannot create: " + std::strerror(errno));
    return fileName;
}

void TextDestination::CheckNotTable(const std::string& fileName, const std::string& tableFN) {
    std::error_code error;
    // Compares the files themselves, so "./t.cbt" matches "t.cbt". A name that does not exist yet
    // gives an error, taken as no match.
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
