#pragma once
#include <string>

#include "driver/RunSettings.h"

namespace Varnok {

// The command-line program: reads the arguments, runs the count and turns a failure into one line on
// standard error and exit status 1.
class Program {
public:
    static int Main(int argc, char** argv);
    // The line for a run that could not get memory: what the run sized its tables from, and what to lower.
    static std::string OutOfMemoryMessage(const RunSettings& settings);
};

} // namespace Varnok
