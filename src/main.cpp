#include <csignal>

#include "driver/Program.h"

int main(int argc, char** argv) {
    // A closed standard output (varnok ... | head) must not kill the run before it removes its temporary
    // files: writes to it fail quietly instead, and the run completes.
    std::signal(SIGPIPE, SIG_IGN);
    return Varnok::Program::Main(argc, argv);
}
