#include "driver/FileExpansion.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unordered_set>

#include "platform/VarnokError.h"

namespace fs = std::filesystem;

namespace Varnok {

bool FileExpansion::Matches(std::string_view pattern, std::string_view name) {
    // Greedy scan with one backtrack point: on a mismatch after a '*', let that '*' swallow one more
    // character and retry. Linear in practice, never exponential.
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool FileExpansion::IsPattern(std::string_view readsFNP) {
    return readsFNP.find_first_of("*?") != std::string_view::npos;
}

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& cause) {
    throw CommonCode::VarnokError(path + ": " + cause);
}

std::string Joined(const std::string& dir, const std::string& name) {
    return dir.back() == '/' ? dir + name : dir + '/' + name;
}

// A name given as it is: a regular file, or a FIFO or character device read as a stream.
std::string NamedFile(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) Fail(path, std::strerror(errno));
    if (S_ISDIR(status.st_mode)) Fail(path, "is a directory, not a read file");
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode))
        Fail(path, "is neither a regular file nor a pipe nor a character device");
    return path;
}

// The regular files (also through a link) of dir whose names match readsFNP (equal it, when literal), and
// with recursive those of every directory below, never entering a link to a directory.
void Collect(const std::string& dir, const std::string& readsFNP, bool recursive, bool literal,
             std::vector<std::string>& found) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) Fail(dir, "cannot list the directory: " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeEc;
        if (recursive && entry.is_directory(typeEc) && !entry.is_symlink(typeEc))
            Collect(entry.path().native(), readsFNP, recursive, literal, found);
        else if ((literal ? entry.path().filename().native() == readsFNP
                          : FileExpansion::Matches(readsFNP, entry.path().filename().native())) &&
                 entry.is_regular_file(typeEc))
            found.push_back(entry.path().native());
    }
    if (ec) Fail(dir, "cannot list the directory: " + ec.message());
}

} // namespace

std::vector<std::string> FileExpansion::Expand(const std::string& readsPath, const std::string& readsFNP,
                                               bool searchSubdirectories, bool literalNames) {
    const std::string dir = readsPath.empty() ? std::string("/") : readsPath;
    if (readsFNP.empty())
        Fail(dir, "names a directory, not a read file (a pattern such as *.fq takes its files)");

    const bool pattern = !literalNames && IsPattern(readsFNP);
    // A plain name needs no listing, which also works in a directory that may be searched but not read.
    if (!searchSubdirectories && !pattern) return {NamedFile(Joined(dir, readsFNP))};

    std::vector<std::string> found;
    Collect(dir, readsFNP, searchSubdirectories, literalNames, found);
    if (found.empty() && !pattern) {
        // Nothing of this name below: a stream named at the top is still taken, and any other miss is named
        // by its cause.
        const std::string path = Joined(dir, readsFNP);
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0 && errno == ENOENT)
            Fail(path, "no file of this name in " + dir + " or below");
        return {NamedFile(path)};
    }
    return found;
}

std::vector<std::string> FileExpansion::RemoveDuplicates(const std::vector<std::string>& paths) {
    std::vector<std::string> unique;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths)
        if (seen.insert(path).second) unique.push_back(path);
    return unique;
}

} // namespace Varnok
