#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace CommonCode {

// The private directory of one run's temporary files: made with mkdtemp (mode 0700, an unpredictable name)
// inside the directory the user named, and removed with everything in it when the object goes, whether the
// run succeeded or failed. It is registered with InterruptCleanup, so an interrupted run removes it too.
// Only a SIGKILL (or a crash) leaves it behind; to tell such a directory from that of a run still going, it
// holds an owner file with the owner's process id, on which the owner keeps an exclusive flock for its
// whole life. The kernel drops the lock when the process ends however it ends, so a directory whose owner
// file can be locked by someone else is abandoned, whatever process ids have been reused since (every
// container's first process is PID 1).
class TempDirectory {
public:
    static constexpr const char* namePrefix = "varnok-tmp.";
    static constexpr const char* ownerFileName = "owner";

    // parentDir may end with '/' or not. Throws VarnokError naming parentDir when it cannot be created.
    explicit TempDirectory(const std::string& parentDir);
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    // The directory, ending with '/': file names are formed by appending to it.
    const std::string& Path() const { return path; }

    struct Abandoned {
        std::string path;     // without a trailing '/'
        std::string ownerPid; // as the owner file records it
        uint64_t bytes = 0;   // of the regular files in it
    };
    // The private directories in parentDir whose owner has ended. A directory without an owner file that is
    // a regular file (one being made this moment, or one made by a program that kept none, or one holding
    // a FIFO or device of that name) is not judged, and nothing waits. Never throws.
    static std::vector<Abandoned> FindAbandoned(const std::string& parentDir);
    enum class Removal {
        removed,
        goneMeanwhile, // removed, or being removed, by another run since it was found: nothing to say
        failed,
    };
    // Removes an abandoned directory, holding its owner's lock while it does, so that two runs cleaning up
    // at once do not meet.
    static Removal RemoveAbandoned(const std::string& path) noexcept;

private:
    std::string path;
    int ownerFd = -1;
};

} // namespace CommonCode
