#include <csignal>

#include "tools/ToolProgram.h"

int main(int argc, char** argv) {
    // A closed standard output (varnok-tools dump t.cbt | head) fails the write with a message instead of
    // killing the program before it removes its temporary files.
    std::signal(SIGPIPE, SIG_IGN);
    return Varnok::ToolProgram::Main(argc, argv);
}
