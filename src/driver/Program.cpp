#include "driver/Program.h"

#include <cstdio>

namespace Varnok {

int Program::Main(int, char**) {
    std::printf("varnok %s: the run phases are being built\n", VARNOK_VERSION);
    return 1;
}

} // namespace Varnok
