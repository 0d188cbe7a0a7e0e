#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "varnok/Counter.h"

namespace Varnok {

// The console of a run on standard output: the per-file and phase lines, and the progress of the count.
// On a terminal the progress is one status line, redrawn in place about once a second (carriage return,
// the line, clear to its end) and cleared before any other line is printed; elsewhere (a log, a pipe) it is
// a line a minute. Quiet prints nothing at all. Lines from the run's threads and the caller's are
// serialised here.
class Console : public ProgressObserver {
public:
    enum class Mode { quiet, log, terminal };

    // columns: the terminal's width now, asked before each redraw (terminal mode only). streamName names out
    // in the message of a failed write.
    Console(std::ostream& out, Mode mode, std::function<int32_t()> columns = {},
            std::string streamName = "standard output");
    ~Console() override;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // quiet, else terminal when fd is one, else log.
    static Mode ModeFor(int fd, bool quiet);
    // The width of the terminal on fd; 80 when it does not say.
    static int32_t TerminalColumns(int fd);

    // One line, after the status line is cleared.
    void Line(const std::string& line);
    // Removes the status line, if one is shown, so that what follows (an error on standard error) starts
    // on a clean line.
    void ClearStatus();
    bool Quiet() const { return mode == Mode::quiet; }
    // Empty while every write to out has succeeded; after the first that failed (a full disk, a closed
    // descriptor), "standard output: write failed (cause)". Lines written after it are lost. A pipe whose
    // reader has gone (EPIPE) is no failure: the reader chose to read no more.
    std::string WriteFailure() const;

    void FileStarted(const std::string& path) override;
    void Progress(const std::string& line) override;
    std::chrono::milliseconds StatusInterval() const override;
    void Status(const ProgressStatus& status) override;
    // A warning goes to standard error, also when quiet, after the status line is cleared.
    void Warning(const std::string& line) override;

private:
    void ClearStatusLocked();
    // Notes the first failed write, with errno as the write left it; call with lock held, right after.
    void CheckWrittenLocked();

    std::ostream& out;
    const Mode mode;
    const std::function<int32_t()> columns;
    mutable std::mutex lock; // held while writing, so that a status redraw never splits a line
    bool statusShown = false;
    const std::string streamName;
    bool writeChecked = false; // guarded by lock; set at the first failed write
    std::string writeFailure;  // guarded by lock
};

} // namespace Varnok
