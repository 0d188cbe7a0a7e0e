#include "driver/Console.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

#include "driver/StatusText.h"

namespace Varnok {

namespace {

// Carriage return to the line's start; erase from the cursor to the end of the line.
constexpr const char* lineStart = "\r";
constexpr const char* clearToEnd = "\033[K";

} // namespace

Console::Console(std::ostream& out, Mode mode, std::function<int32_t()> columns, std::string streamName)
    : out(out), mode(mode), columns(std::move(columns)), streamName(std::move(streamName)) {}

Console::~Console() {
    try {
        ClearStatus();
    } catch (...) {
    }
}

Console::Mode Console::ModeFor(int fd, bool quiet) {
    if (quiet) return Mode::quiet;
    return ::isatty(fd) ? Mode::terminal : Mode::log;
}

int32_t Console::TerminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void Console::Line(const std::string& line) {
    if (mode == Mode::quiet) return;
    std::lock_guard<std::mutex> guard(lock);
    ClearStatusLocked();
    errno = 0;
    out << line << std::endl;
    CheckWrittenLocked();
}

std::string Console::WriteFailure() const {
    std::lock_guard<std::mutex> guard(lock);
    return writeFailure;
}

void Console::CheckWrittenLocked() {
    if (out || writeChecked) return;
    // A stream stays failed: only its first failure tells the cause.
    writeChecked = true;
    const int cause = errno;
    // A reader that has gone away (varnok ... | head -1) chose to read no more: the run goes on and succeeds.
    if (cause == EPIPE) return;
    writeFailure = streamName + ": write failed";
    if (cause != 0) writeFailure += std::string(" (") + std::strerror(cause) + ")";
}

void Console::ClearStatus() {
    std::lock_guard<std::mutex> guard(lock);
    ClearStatusLocked();
}

void Console::ClearStatusLocked() {
    if (!statusShown) return;
    errno = 0;
    out << lineStart << clearToEnd << std::flush;
    CheckWrittenLocked();
    statusShown = false;
}

void Console::Warning(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    ClearStatusLocked();
    std::cerr << line << std::endl;
}

void Console::FileStarted(const std::string& path) {
    Line("Counting " + path);
}

void Console::Progress(const std::string& line) {
    // On a terminal the status line says all this and more, every second.
    if (mode == Mode::log) Line(line);
}

std::chrono::milliseconds Console::StatusInterval() const {
    return std::chrono::milliseconds(mode == Mode::terminal ? 1000 : 0);
}

void Console::Status(const ProgressStatus& status) {
    if (mode != Mode::terminal) return;
    // One column short of the width: a character in the last column leaves some terminals about to wrap,
    // and a wrapped status line would no longer be redrawn in place.
    const int32_t width = (columns ? columns() : 80) - 1;
    const std::string text = StatusText::Line(status, width);
    std::lock_guard<std::mutex> guard(lock);
    errno = 0;
    out << lineStart << text << clearToEnd << std::flush;
    CheckWrittenLocked();
    statusShown = true;
}

} // namespace Varnok
