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

std::string Program::OutOfMemoryMessage(const RunSettings& settings) {
    const std::string budget = std::to_string(settings.memoryBudget) + " bytes";
    // Without -size the tables are sized from the budget alone, so a smaller -size would change nothing.
    if (settings.dictionarySize == 0)
        return "out of memory: the process could not get the memory its budget of " + budget +
               " plans for (another program's use, or a limit such as ulimit -v); give a smaller -mem or "
               "fewer threads";
    return "out of memory: use a smaller -size than " + std::to_string(settings.dictionarySize) +
           ", a smaller -mem than " + budget + " or fewer threads";
}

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

    const bool onStandardError = RunPhases::ConsoleOnStandardError(commandLine.settings);
    const int consoleFd = onStandardError ? STDERR_FILENO : STDOUT_FILENO;
    Console console(onStandardError ? std::cerr : std::cout, Console::ModeFor(consoleFd, commandLine.settings.quiet),
                    [consoleFd] { return Console::TerminalColumns(consoleFd); });
    try {
        RunPhases::Run(commandLine.settings, formatGiven, console);
        return 0;
    } catch (const CommonCode::VarnokError& error) {
        console.ClearStatus();
        std::cerr << error.what() << std::endl;
    } catch (const std::bad_alloc&) {
        console.ClearStatus();
        std::cerr << OutOfMemoryMessage(commandLine.settings) << std::endl;
    } catch (const std::exception& error) {
        console.ClearStatus();
        std::cerr << "failed: " << error.what() << std::endl;
    }
    return 1;
}

} // namespace Varnok
