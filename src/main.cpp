#include "driver/Program.h"

int main(int argc, char** argv) { return Varnok::Program::Main(argc, argv); }
