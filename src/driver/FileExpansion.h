#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace Varnok {

// Turns read-file arguments into the ordered list of distinct input files. Patterns use '*' (any run of
// characters, also none) and '?' (exactly one character); every other character, '[' and '\\' included,
// stands for itself, so a name such as "a[1].fq" matches only itself. Only regular files are taken (a FIFO
// or device would hang the run), symbolic links to directories are never followed, and a directory that
// is missing or unreadable simply matches nothing.
class FileExpansion {
public:
    // True when name matches pattern as a whole, byte for byte.
    static bool Matches(std::string_view pattern, std::string_view name);

    // The regular files in readsPath (and, with searchSubdirectories, every directory below it) whose
    // names match readsFNP, in the order the directory listing returns them. A path is readsPath, a
    // separator unless readsPath already ends with one, then the name (for files found below, the
    // relative directories in between). An empty readsPath stands for the root directory.
    static std::vector<std::string> Expand(const std::string& readsPath, const std::string& readsFNP,
                                           bool searchSubdirectories);

    // Paths in order, each kept only at its first occurrence (exact, case-sensitive comparison).
    static std::vector<std::string> RemoveDuplicates(const std::vector<std::string>& paths);
};

} // namespace Varnok
