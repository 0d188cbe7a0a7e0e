#include "tools/ToolProgram.h"

// SIGPIPE keeps its default: only text for standard output is written while no temporary file exists, so
// a closed pipe (varnok-tools dump t.cbt | head) ends the program quietly, as it ends cat.
int main(int argc, char** argv) {
    return Varnok::ToolProgram::Main(argc, argv);
}
