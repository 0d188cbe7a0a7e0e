#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/RunSettings.h"

namespace Varnok {

class Console;

// The run after the command line: checks that must pass before anything costly starts, then the count
// into the count table file, the text export, the histogram and the statistics file. Every output appears
// only when complete (AtomicOutput); every temporary file lives in a private directory that is removed
// however the run ends.
class RunPhases {
public:
    // formatGiven: the file format came from the command line and holds for every file; otherwise each
    // file's format is settled from its own first character. The run's lines and progress go to console.
    // Throws VarnokError on any failure, after every thread of the run has been joined.
    static void Run(const RunSettings& settings, bool formatGiven, Console& console);

    // Fails (VarnokError naming the directory and the cause) unless a file can be created in the directory
    // of fileName (the current directory when it has none).
    static void CheckDirectoryWritable(const std::string& fileName);
    // The format of every input: settings.fileFormat for all when formatGiven, else each file's own. Every
    // file is opened here, so an unreadable one stops the run before counting. A non-empty file of no known
    // format gets 0 and a warning line.
    static std::vector<int32_t> InputFormats(const RunSettings& settings, bool formatGiven);
};

} // namespace Varnok
