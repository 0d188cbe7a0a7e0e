#pragma once
#include <string>

namespace CommonCode {

// The rule every output of the counter and of the tools follows in a shared directory: one that everyone may
// write to and that is sticky (/tmp, /dev/shm, a shared scratch space). Anyone may plant a name there, and
// only its owner may remove or rename it, so a name there is trusted only when it cannot lead the output to
// another user:
// - a symbolic link there (at the output's name, or one that a link of that name leads through) is never
//   followed, whoever owns it: it may lead to any file of the user's, or to a FIFO that hands the output to
//   whoever planted it;
// - a FIFO, device or socket there that another user owns (at the name or where its links lead) is never
//   written to: its owner would read the output, and a FIFO without a reader would hold the run for ever
//   once its work is done. The user's own FIFO there is written to as anywhere.
// A run checks its outputs' names before its work, so that a refusal comes before hours of counting, and
// again where each output is made, since a name absent at first may have been planted meanwhile. A name
// that passed is either absent (the output is then made under a new name and renamed over it, which never
// writes through whatever is planted) or, for an output written directly, checked once more on the
// descriptor opened, which must be the object the name then leads to: a name swapped between the check and
// the open is refused, not written to.
class SharedDirectoryRule {
public:
    // Throws VarnokError "fileName: cause" when fileName breaks the rule; an absent name passes. With
    // openedFd, the descriptor just opened on fileName, it also throws unless the name still leads to the
    // file open there (or through a descriptor's name, the caller's own).
    static void CheckOutputName(const std::string& fileName, int openedFd = -1);
    // True for a directory that everyone may write to and that is sticky.
    static bool IsShared(const std::string& directory);
    // True for a name of an open descriptor (/dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N): what it leads to
    // was opened by the caller already (a shell's redirection), so it is the caller's choice.
    static bool NamesDescriptor(const std::string& path);
};

} // namespace CommonCode
