#pragma once

namespace Varnok {

// The command-line program: reads the arguments, runs the count and turns a failure into one line on
// standard error and exit status 1.
class Program {
public:
    static int Main(int argc, char** argv);
};

} // namespace Varnok
