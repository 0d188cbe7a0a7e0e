#include <csignal>

#include "platform/FileLimits.h"
#include "tools/ToolProgram.h"

// SIGPIPE keeps its default: only text for standard output is written while no temporary file exists, so
// a closed pipe (varnok-tools dump t.cbt | head) ends the program quietly, as it ends cat.
int main(int argc, char** argv) {
    // Past a file-size limit (ulimit -f) a write fails with EFBIG instead of the process being killed
    // without a word: the verb reports the file, removes its temporary output and exits 1.
    std::signal(SIGXFSZ, SIG_IGN);
    // union and cat-tables hold every table they join open at once.
    CommonCode::RaiseOpenFileLimit();
    return Varnok::ToolProgram::Main(argc, argv);
}
