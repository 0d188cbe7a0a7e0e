#pragma once
#include <string>
#include <vector>

namespace CommonCode {

// The missing directories of an output path, made for one run: each is registered with InterruptCleanup
// as a directory of the run (a stop removes it when empty), and unless Keep is called the destructor
// removes them, innermost first, each only when empty. A failed run thus leaves no directory it made,
// without touching what another program put there meanwhile.
class CreatedDirectories {
public:
    // Makes dir and its missing parents (mode 0777 less the umask); one that another process makes at the
    // same moment is taken as existing and is not ours. Throws VarnokError naming dir and the cause.
    explicit CreatedDirectories(const std::string& dir);
    ~CreatedDirectories();
    CreatedDirectories(const CreatedDirectories&) = delete;
    CreatedDirectories& operator=(const CreatedDirectories&) = delete;

    // The run succeeded: its directories stay.
    void Keep();
    // The directories made, outermost first.
    const std::vector<std::string>& Made() const { return made; }

private:
    void RemoveMade() noexcept;
    std::vector<std::string> made;
};

} // namespace CommonCode
