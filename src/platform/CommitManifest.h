#pragma once
#include <string>
#include <utility>
#include <vector>

namespace CommonCode {

// The record that makes a set of outputs appear together although they are renamed into place one by one.
// A set is committed (AtomicOutput::CommitAll with a manifest name) in four steps:
//   1. every staged file is flushed to the disk (fsync), so that no rename puts a file in place whose
//      contents a crash could still lose;
//   2. the manifest is written beside the outputs (under a temporary name, flushed, renamed into place, its
//      directory flushed): for each output the staged file's absolute name and the final name's;
//   3. the renames;
//   4. the outputs' directories are flushed and the manifest removed.
// A process killed in step 3 (SIGKILL, the out-of-memory killer) leaves the manifest and the staged files it
// had not renamed yet. The next run into the same outputs, holding their output lock (so the writer has
// surely ended), calls Recover, which finishes those renames: the whole set of the killed run, complete since
// step 1, is then in place, never a mixture of two runs' files. A process killed before step 3 leaves every
// earlier output as it was and no manifest in place (a stop by signal removes it with the staged files);
// its staged files are stale temporaries (AtomicOutput::FindStaleTemporaries).
// Layout: the text "varnok outputs 1\n", then per output the staged name, NUL, the final name, NUL.
class CommitManifest {
public:
    using Renames = std::vector<std::pair<std::string, std::string>>; // (staged file, final name)

    // Step 2; registered with InterruptCleanup, so that a stop before the renames removes it. Throws
    // VarnokError naming manifestFN on failure.
    static void Write(const std::string& manifestFN, const Renames& renames);
    // Step 4, after the renames: flushes the final names' directories and removes the manifest.
    static void Finish(const std::string& manifestFN, const Renames& renames);

    struct Recovery {
        bool found = false;               // a manifest of this process's user was there
        std::vector<std::string> renamed; // the final names whose renames it finished
        std::string problem;              // why a manifest found was left alone ("" when it was not)
    };
    // Finishes the renames of a manifest that a killed process left, then removes it. Only a regular file of
    // this process's user is read, and only its entries whose staged name is a temporary name of its final
    // name (FINAL.part.XXXXXX) and a regular file of this user are renamed: a manifest planted by another
    // user in a shared directory moves nothing. Never throws.
    static Recovery Recover(const std::string& manifestFN);
};

} // namespace CommonCode
