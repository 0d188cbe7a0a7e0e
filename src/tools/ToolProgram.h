#pragma once

namespace Varnok {

// The varnok-tools program: takes the verb, hands it the rest of the arguments and turns a failure into
// one line on standard error and exit status 1.
class ToolProgram {
public:
    static int Main(int argc, char** argv);
};

} // namespace Varnok
