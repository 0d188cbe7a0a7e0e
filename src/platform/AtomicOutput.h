#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/BinaryFile.h"

namespace CommonCode {

// An output file that appears only when complete. It is written under a temporary name in the directory of
// the final name (FINAL.part.XXXXXX with six unpredictable characters, created O_EXCL and made again under
// another name on a clash, mode 0600, registered with InterruptCleanup) and renamed over the final name by
// Commit, with the permissions a plain create would have given (0666 masked by the umask). Until then any
// earlier file of the final name is untouched; an uncommitted temporary is deleted.
// A final name that breaks the rule of shared directories (SharedDirectoryRule) is refused at construction.
// A final name that is a stream target (IsStreamTarget) cannot be renamed over: when the owner allows it
// (Streaming::allowed), it is written directly, appending, and Commit only flushes it.
// Stale temporaries: the temporary file holds an exclusive flock, on a descriptor of its own, from before
// its name can be judged until it is renamed or removed, so that the temporary of a process killed without
// clean-up (SIGKILL, the out-of-memory killer) is told from that of a live one whatever process ids have
// been reused since: the kernel drops the lock however the process ends. It is made and locked while its
// directory is flocked shared; FindStaleTemporaries judges while holding that lock exclusively, so it
// never sees a temporary between its making and its locking.
class AtomicOutput {
public:
    enum class Streaming { refused, allowed };
    explicit AtomicOutput(const std::string& finalFN, Streaming streaming = Streaming::refused,
                          size_t bufferSize = BinaryWriter::defaultBufferSize);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    BinaryWriter& Writer() { return *writer; }
    const std::string& TempFN() const { return tempFN; }
    const std::string& FinalFN() const { return finalFN; }
    bool Streamed() const { return streamed; }
    // Flushes and closes the writer, reporting any write error; the temporary file stays in place (it can
    // be read back, as the text export reads the count table).
    void Close();
    // Close, then give the file its permissions and rename it into place.
    void Commit();
    // Commit for several outputs of one run (null entries skipped): every staged file is flushed to the disk
    // first, then all are renamed under the interrupt watcher's lock, so that an interrupt leaves either all
    // the earlier files or all the new ones. With manifestFN the set is recorded there before the renames
    // (CommitManifest), so that a process killed between two renames leaves what the next run needs to put
    // the whole set in place. afterRename: a test's hook, called after each rename with the number done.
    static void CommitAll(const std::vector<AtomicOutput*>& outputs, const std::string& manifestFN = {},
                          const std::function<void(size_t)>& afterRename = {});
    // True when tempFN is a name this class stages finalFN under (FINAL.part.XXXXXX).
    static bool IsTemporaryOf(const std::string& tempFN, const std::string& finalFN);

    // True for a FIFO, a character device or socket, and for a name of an open descriptor (/dev/stdout,
    // /dev/fd/N, /proc/self/fd/N, whatever it leads to): renaming over such a name would replace the device
    // node or the link rather than write to what it stands for.
    static bool IsStreamTarget(const std::string& fileName);

    // The permissions of a newly created file in this process: 0666 & ~umask.
    static unsigned CreateMode();

    struct StaleTemporary {
        std::string path;
        uint64_t bytes = 0;
        bool removed = false;
    };
    // The temporary files of finalFN (FINAL.part.XXXXXX, regular files) that no live AtomicOutput holds,
    // each removed when remove is set (removed tells whether it went). Nothing when the directory cannot be
    // locked (a file system without flock on directories): nothing is judged then. Never throws.
    static std::vector<StaleTemporary> FindStaleTemporaries(const std::string& finalFN, bool remove);
    // One line on err for each stale temporary of finalFNs, the outputs a run is about to write: "PATH:
    // temporary file of an earlier run that was killed while writing it, 2.1 GB; OPTION removes it", where
    // cleanOption is the option that sets remove; with remove, "PATH: removed the temporary file ..." (or
    // "could not remove"). The same words for both programs.
    static void ReportStaleTemporaries(const std::vector<std::string>& finalFNs, bool remove,
                                       const std::string& cleanOption, std::ostream& err);

private:
    std::string finalFN;
    std::string tempFN;
    std::unique_ptr<BinaryWriter> writer;
    int lockFd = -1; // holds the temporary file's flock until it is renamed into place or removed
    bool committed = false;
    bool streamed = false;
};

} // namespace CommonCode
