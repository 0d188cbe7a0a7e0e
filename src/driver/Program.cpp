#include "driver/Program.h"

#include <iostream>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/CommandLine.h"
#include "driver/Console.h"
#include "driver/RunPhases.h"
#include "platform/VarnokError.h"

namespace Varnok {

int Program::Main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    CommandLineResult commandLine =
        CommandLine::ParseArguments(argc > 0 ? argv[0] : "", args, std::cout, std::cerr);
    if (!commandLine.proceed) return commandLine.exitStatus;
    // Read before ResolveFiles, which settles a missing format from the first file only.
    const bool formatGiven = commandLine.settings.fileFormat != 0;
    CommandLine::ResolveFiles(commandLine, std::cerr);
    if (!commandLine.proceed) return commandLine.exitStatus;

    Console console(std::cout, Console::ModeFor(STDOUT_FILENO, commandLine.settings.quiet),
                    [] { return Console::TerminalColumns(STDOUT_FILENO); });
    try {
        RunPhases::Run(commandLine.settings, formatGiven, console);
        return 0;
    } catch (const CommonCode::VarnokError& error) {
        console.ClearStatus();
        std::cerr << error.what() << std::endl;
    } catch (const std::bad_alloc&) {
        console.ClearStatus();
        std::cerr << "out of memory: use a smaller -size or fewer threads" << std::endl;
    } catch (const std::exception& error) {
        console.ClearStatus();
        std::cerr << "failed: " << error.what() << std::endl;
    }
    return 1;
}

} // namespace Varnok
