#pragma once
#include <string>

namespace CommonCode {

// The private directory of one run's temporary files: made with mkdtemp (mode 0700, an unpredictable name)
// inside the directory the user named, and removed with everything in it when the object goes, whether the
// run succeeded or failed. It is registered with InterruptCleanup, so an interrupted run removes it too.
class TempDirectory {
public:
    // parentDir may end with '/' or not. Throws VarnokError naming parentDir when it cannot be created.
    explicit TempDirectory(const std::string& parentDir);
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    // The directory, ending with '/': file names are formed by appending to it.
    const std::string& Path() const { return path; }

private:
    std::string path;
};

} // namespace CommonCode
