#include "driver/Program.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

namespace {

// status, or 1 with a line on standard error when what was written to standard output cannot be flushed;
// the text that failed was just written (with std::endl), so errno still tells why. A reader that has gone
// (EPIPE: varnok --help | head -1) is no failure.
int FlushedStandardOutput(int status) {
    if (std::cout.flush()) return status;
    const int cause = errno;
    if (cause == EPIPE) return status;
    std::cerr << "standard output: write failed";
    if (cause != 0) std::cerr << " (" << std::strerror(cause) << ")";
    std::cerr << std::endl;
    return 1;
}

// A standard descriptor that the caller closed (varnok ... >&-) would be the next file opened, and the
// console lines would land in it: each closed one is held by /dev/null opened the wrong way round, so that
// every use of it fails (EBADF) and is reported, as a write to a full disk is.
void HoldClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

} // namespace

std::string Program::OutOfMemoryMessage(const RunSettings& settings) {
    const std::string budget = std::to_string(settings.count.memoryBudget) + " bytes";
    // Without -size the tables are sized from the budget alone, so a smaller -size would change nothing.
    if (settings.count.estimatedDistinct == 0)
        return "out of memory: the process could not get the memory its budget of " + budget +
               " plans for (another program's use, or a limit such as ulimit -v); give a smaller -mem or "
               "fewer threads";
    return "out of memory: use a smaller -size than " + std::to_string(settings.count.estimatedDistinct) +
           ", a smaller -mem than " + budget + " or fewer threads";
}

int Program::Main(int argc, char** argv) {
    HoldClosedStandardDescriptors();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    CommandLineResult commandLine =
        CommandLine::ParseArguments(argc > 0 ? argv[0] : "", args, std::cout, std::cerr);
    // The usage, help and version texts have arrived only once flushed: a full disk is no success.
    if (!commandLine.proceed) return FlushedStandardOutput(commandLine.exitStatus);
    // Read before ResolveFiles, which settles a missing format from the first file only.
    const bool formatGiven = commandLine.settings.fileFormat != ReadFormat::unknown;
    CommandLine::ResolveFiles(commandLine, std::cerr);
    if (!commandLine.proceed) return commandLine.exitStatus;

    const bool onStandardError = RunPhases::ConsoleOnStandardError(commandLine.settings);
    const int consoleFd = onStandardError ? STDERR_FILENO : STDOUT_FILENO;
    Console console(
        onStandardError ? std::cerr : std::cout, Console::ModeFor(consoleFd, commandLine.settings.quiet),
        [consoleFd] { return Console::TerminalColumns(consoleFd); },
        onStandardError ? "standard error" : "standard output");
    try {
        RunPhases::Run(commandLine.settings, formatGiven, console);
        // The outputs are complete and in place; only the console's lines were lost.
        const std::string failure = console.WriteFailure();
        if (failure.empty()) return 0;
        std::cerr << failure << std::endl;
        return 1;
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
