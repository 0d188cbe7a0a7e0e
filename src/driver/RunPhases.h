#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "driver/RunSettings.h"
#include "platform/VarnokError.h"

namespace Varnok {

class Console;

// The run after the command line: checks that must pass before anything costly starts, then the count
// into the count table file, the text export, the histogram and the statistics file. Every output appears
// only when complete (AtomicOutput); every temporary file lives in a private directory that is removed
// however the run ends.
class RunPhases {
public:
    // The lock file beside the outputs, OUTPUT.varnok.lock, there while a run writes them.
    static constexpr const char* lockSuffix = ".varnok.lock";
    // The record of the outputs being renamed into place, OUTPUT.varnok.commit (CommitManifest): there only
    // while the renames run, or after a run killed during them.
    static constexpr const char* commitSuffix = ".varnok.commit";

    // formatGiven: the file format came from the command line and holds for every file; otherwise each
    // file's format is settled from its own first character. The run's lines and progress go to console.
    // Throws VarnokError on any failure, after every thread of the run has been joined.
    // afterRename: a test's hook into the renames of the outputs (AtomicOutput::CommitAll).
    static void Run(const RunSettings& settings, bool formatGiven, Console& console,
                    const std::function<void(size_t)>& afterRename = {});
    // True when the text export or the histogram is streamed to this process's standard output, which it
    // then takes whole: the console lines go to standard error instead.
    static bool ConsoleOnStandardError(const RunSettings& settings);

    // Fails (VarnokError naming the directory and the cause) unless a file can be created in the directory
    // of fileName (the current directory when it has none).
    static void CheckDirectoryWritable(const std::string& fileName);
    // One line on err for each private temporary directory in tempDir left by a run that has ended without
    // removing it (killed by SIGKILL or the out-of-memory killer), with the bytes it holds; clean removes
    // them instead (and says so).
    static void HandleAbandonedTempDirs(const std::string& tempDir, bool clean, std::ostream& err);
    // The same for the temporary files (FINAL.part.XXXXXX) that runs killed while writing an output left
    // beside it, for each of finalFNs, the outputs this run writes: those no live run holds are reported,
    // or removed when clean.
    // When a run into these outputs was killed while renaming them into place, finishes its renames from the
    // record it left (manifestFN), so that its outputs are in place together, and says so in one line on err.
    static void HandleInterruptedCommit(const std::string& manifestFN, std::ostream& err);
    static void HandleStaleTemporaries(const std::vector<std::string>& finalFNs, bool clean,
                                       std::ostream& err);
    // The format of every input: settings.fileFormat for all when formatGiven (a file whose first
    // character says otherwise stops the run), else each file's own. Every file but a stream is opened
    // here, so an unreadable one stops the run before counting; a stream gets its format when the count
    // reads it (ReadFormat::fromStart unless given). A non-empty file of no known format gets unknown and a
    // warning line giving the reason. Throws VarnokError when no file is left to read.
    static std::vector<ReadFormat> InputFormats(const RunSettings& settings, bool formatGiven);
    // The settings in effect, printed before counting: "Settings: k 25, canonical, minimum count 4, 8
    // threads, memory budget 11.8 GiB, temporary directory /data/tmp/" (defaults and -t 0 resolved, so that a
    // mistaken option shows at once).
    static std::string SettingsLine(const RunSettings& settings);
    // The library's budget error in the options' words: the -mem to give, and what else would do (fewer
    // threads, or temporary files where -noflush forbade them).
    static std::string BudgetMessage(const RunSettings& settings,
                                     const CommonCode::BudgetTooSmallError& error);
    // The message of a run that finds no read to count.
    static std::string NoReadsMessage(const RunSettings& settings);
};

} // namespace Varnok
