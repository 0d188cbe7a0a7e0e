/*
 * Tests a directory by creating and deleting a real file in it; FailureCause reports the outcome
 * as text, and CheckWritable throws when that text is not empty.
 */
#include "platform/DirectoryProbe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "platform/VarnokError.h"

namespace CommonCode {

std::string DirectoryProbe::DirectoryOf(const std::string& fileName) {
    const std::string parent = std::filesystem::path(fileName).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

std::string DirectoryProbe::FailureCause(const std::string& dir) {
    std::string probe = dir.empty() ? std::string("./") : dir;
    // The substitution above keeps back() off an empty string; "out" and "out/" both give
    // "out/.varnok-probe.XXXXXX".
    if (probe.back() != '/') probe += '/';
    probe += ".varnok-probe.XXXXXX";
    // mkstemp overwrites the X's in probe itself, so unlink below gets the name actually created.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return std::strerror(errno);
    std::string cause;
    if (::close(fd) != 0) cause = std::strerror(errno);
    // Runs even after a failed close, whose cause is then kept.
    if (::unlink(probe.c_str()) != 0 && cause.empty()) cause = std::strerror(errno);
    return cause;
}

void DirectoryProbe::CheckWritable(const std::string& dir, const std::string& what) {
    const std::string cause = FailureCause(dir);
    if (cause.empty()) return;
    std::string shown = dir.empty() ? std::string(".") : dir;
    // The size test keeps the root "/" from becoming empty.
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    throw VarnokError(shown + ": cannot write " + what + " there: " + cause);
}

} // namespace CommonCode
