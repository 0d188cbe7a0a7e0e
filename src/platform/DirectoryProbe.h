#pragma once
#include <string>

namespace CommonCode {

// Whether files can be created in a directory, learned the only reliable way: by creating one. The probe
// file gets an unpredictable name (mkstemp: O_CREAT|O_EXCL, mode 0600), so nobody can pre-create or link
// it, and is closed and deleted at once.
class DirectoryProbe {
public:
    // dir may end with '/' or not; empty means the current directory. Returns the cause of the first failure
    // of the create, close and delete (strerror text), or empty when all three succeed.
    static std::string FailureCause(const std::string& dir);
    // Throws VarnokError "DIR: cannot write WHAT there: CAUSE" (DIR without a final '/', "." for the current
    // directory) unless the probe succeeds.
    static void CheckWritable(const std::string& dir, const std::string& what);
    // The directory fileName is in, as given ("out/a.cbt" -> "out"), or "." for a bare name: the directory
    // to probe, sync or judge for a file's creation.
    static std::string DirectoryOf(const std::string& fileName);
};

} // namespace CommonCode
