#include <csignal>

#include "driver/Program.h"
#include "platform/FileLimits.h"

int main(int argc, char** argv) {
    // A closed standard output (varnok ... | head) must not kill the run before it removes its temporary
    // files: writes to it fail quietly instead, and the run completes.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit (ulimit -f) a write fails with EFBIG instead of the process being killed
    // without a word: the run reports the file, removes its temporary files and exits 1.
    std::signal(SIGXFSZ, SIG_IGN);
    CommonCode::RaiseOpenFileLimit();
    return Varnok::Program::Main(argc, argv);
}
