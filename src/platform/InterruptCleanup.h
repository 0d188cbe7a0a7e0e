#pragma once
#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/JoiningThread.h"

namespace CommonCode {

// Makes an interrupted run leave no temporary file behind. While an InterruptCleanup lives, SIGINT,
// SIGTERM and SIGHUP are blocked in the thread that built it (and so in every thread started after it) and
// taken by a watcher thread, which removes every registered path (a file, or a directory with all it holds),
// prints "PROGRAM: stopped by SIGNAL; temporary files removed" and ends the process with status 128 + the
// signal number (130, 143, 129). A signal ignored when the watcher is built (nohup ignores SIGHUP, a shell
// ignores SIGINT for a background job of a script) stays ignored: it is neither blocked nor watched. Build
// it before any other thread starts. Once the run's outputs are renamed into place (RenameRegistered) the run
// has succeeded: a stop after that removes nothing and ends nothing, and the run finishes with its own exit
// status.
class InterruptCleanup {
public:
    // programName starts the line printed for a stop.
    explicit InterruptCleanup(std::string programName = "varnok");
    ~InterruptCleanup(); // stops the watcher; pending signals are delivered as usual afterwards
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

    // Runs create, which makes a file or directory and returns its path, and registers that path, under the
    // lock that the watcher holds while it removes: a path is either made and registered, or never made.
    // Works without a watcher too (then registering only records the path).
    static std::string CreateRegistered(const std::function<std::string()>& create);
    // Makes a directory (mode 0777 less the umask) and registers it, under that lock, as one that a stop
    // removes only when it is empty: paths are removed in the reverse order of their registration, so the
    // files made in it go first. Returns 0 when made, else the errno of mkdir (nothing is registered).
    static int CreateRegisteredDirectory(const std::string& path);
    static void Unregister(const std::string& path);
    // Renames each registered file (from, to) and unregisters it, all under that lock: a stop taken before
    // the first rename leaves every final name as it was (the call then waits for the watcher to end the
    // process); one taken later waits for the last rename and is then ignored, the outputs being
    // committed. Throws VarnokError naming the file when a rename fails (the renames before it stay done).
    // afterEach, when given, is called after each rename with the number done (a test's hook: it may kill
    // the process there).
    static void RenameRegistered(const std::vector<std::pair<std::string, std::string>>& renames,
                                 const std::function<void(size_t)>& afterEach = {});

    // Removes path, a file or a directory tree, retrying while other threads still add files to the tree.
    // Never throws.
    static void RemovePath(const std::string& path) noexcept;

    // True once RenameRegistered has renamed every file it was given, since this watcher was built.
    static bool Committed();
    // The stops the watchers of this process took after the outputs were committed, and so ignored.
    static int NoOfIgnoredStops();

private:
    void Watch();
    // Under the registry lock, for a stop the watcher has taken: true when it ends the run (the outputs are
    // not committed), false when it is ignored.
    static bool TakeStop();
    std::string programName;
    sigset_t watched;      // the stop signals not ignored at construction
    JoiningThread watcher; // joined by the destructor, or never when it ends the process
};

} // namespace CommonCode
