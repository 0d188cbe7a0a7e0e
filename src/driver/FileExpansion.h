#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace Varnok {

// Turns read-file arguments into the ordered list of distinct input files. Patterns use '*' (any run of
// characters, also none) and '?' (exactly one character); every other character, '[' and '\\' included,
// stands for itself, so a name such as "a[1].fq" matches only itself. A pattern takes only regular files
// (a FIFO or device it happened to match could hang the run); a plain name, one without '*' or '?', also
// takes a FIFO or character device, which the run reads as a stream. Symbolic links to directories are
// never followed. A pattern that matches nothing adds nothing; every other miss is an error. With
// literalNames (-literal) no name is a pattern: '*' and '?' stand for themselves too, so that a file whose
// real name holds them can be named alone.
class FileExpansion {
public:
    // True when name matches pattern as a whole, byte for byte.
    static bool Matches(std::string_view pattern, std::string_view name);

    // The files in readsPath (and, with searchSubdirectories, every directory below it) that readsFNP
    // names or matches, in the order the directory listing returns them. A path is readsPath, a separator
    // unless readsPath already ends with one, then the name (for files found below, the relative
    // directories in between). An empty readsPath stands for the root directory. Throws VarnokError
    // "<path>: <cause>" for a plain name that names no file (missing, a directory, nothing found below
    // with searchSubdirectories) and for a directory that cannot be listed (missing, permission denied).
    static std::vector<std::string> Expand(const std::string& readsPath, const std::string& readsFNP,
                                           bool searchSubdirectories, bool literalNames = false);

    // True when readsFNP holds a wildcard, so that matching nothing is no error.
    static bool IsPattern(std::string_view readsFNP);

    // Paths in order, each kept only at its first occurrence (exact, case-sensitive comparison).
    static std::vector<std::string> RemoveDuplicates(const std::vector<std::string>& paths);
};

} // namespace Varnok
