#pragma once
#include <string>
#include <vector>

#include "table/TextFormat.h"
#include "varnok/CountTypes.h"

namespace Varnok {

// The run settings, filled from the command line and owned by Main for the whole run.
struct RunSettings {
    // What the library is asked, as the options give it (-k, -size, -mem, -t, -min, -tmp, -noflush,
    // -inexact, -canonical and -noncanonical); every default is CountOptions' own, the budget's too. After
    // the command line, count.tempDir always ends with '/' and count.noThreads holds the cores -t 0 asks for.
    CountOptions count;
    bool memoryBudgetGiven = false;
    // -format for every file; unknown (no -format) leaves each file's format to its first character.
    ReadFormat fileFormat = ReadFormat::unknown;
    bool everyCore = false;    // -t 0: count.noThreads is every processor the process may use (UsableCores)
    bool cleanTempDir = false; // remove the private temporary directories of ended runs found in tempDir
    bool searchSubdirectories = false;
    bool literalNames = false; // -literal: '*' and '?' in read-file names are no wildcards
    bool textWanted = false;
    std::string textFN;
    TextFormat wantedTextFormat = TextFormat::tabPairs;
    std::string cbtFN; // the output base name, without separator, k and suffix
    bool compactTable = false; // -compact: the table as a compact one (.cbtz, .ncbtz) instead of the cbt
    std::vector<std::string> readsFNs;
    std::string commandLine;
    bool histoWanted = false;
    std::string histoFN; // two-column count histogram, written when histoWanted
    bool quiet = false;  // nothing on standard output; warnings and errors still on standard error
};

} // namespace Varnok
