#pragma once
#include <string>

namespace CommonCode {

// An exclusive flock on a lock file beside a run's outputs, held from before counting until the outputs
// are in place, so that two runs into the same output base never mix their files. The file holds the
// holder's process id (for the message of a run that finds it taken) and is removed by its holder while
// the lock is still held. A run that opened the file just before that removal would lock an unlinked
// file: after locking, the run checks that the name still leads to the file it holds, and else opens the
// name again. So at any time at most one run holds a lock on the file the name leads to, and a file left
// by a killed run (whose lock died with it) is simply taken over.
class OutputLock {
public:
    // Throws VarnokError naming lockFN when another process holds the lock (at once, without waiting) or
    // the file cannot be made. Registered with InterruptCleanup, so a stop removes it.
    explicit OutputLock(const std::string& lockFN);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    const std::string& FileName() const { return lockFN; }

private:
    std::string lockFN;
    int fd = -1;
};

} // namespace CommonCode
