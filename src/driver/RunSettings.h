#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "table/TextFormat.h"

namespace Varnok {

// The run settings, filled from the command line and owned by Main for the whole run.
struct RunSettings {
    int32_t merSize = 0;
    int64_t dictionarySize = 0;
    // Bytes the run may take at its peak: -mem, or DefaultMemoryBudget() when not given (the command line
    // fills it in either case; a RunSettings made by hand keeps 0 until set).
    int64_t memoryBudget = 0;
    bool memoryBudgetGiven = false;
    int32_t fileFormat = 0; // 0 not recognised / detect, 1 FASTA, 2 FASTQ
    int32_t noThreads = 1;
    bool everyCore = false; // -t 0: noThreads is every processor the process may use (UsableCores)
    int32_t minCount = 1;
    std::string tempDir;       // after the command line: always ends with '/'
    bool cleanTempDir = false; // remove the private temporary directories of ended runs found in tempDir
    bool searchSubdirectories = false;
    bool literalNames = false; // -literal: '*' and '?' in read-file names are no wildcards
    bool flushSingletons = true;
    bool inexactCount = false;
    bool canonical = true;
    bool textWanted = false;
    std::string textFN;
    TextFormat wantedTextFormat = TextFormat::tabPairs;
    std::string cbtFN; // the output base name, without separator, k and suffix
    std::vector<std::string> readsFNs;
    std::string commandLine;
    bool histoWanted = false;
    std::string histoFN; // two-column count histogram, written when histoWanted
    bool quiet = false;  // nothing on standard output; warnings and errors still on standard error
};

} // namespace Varnok
