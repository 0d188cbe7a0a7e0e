#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace Varnok {

// The progress of a matrix build as one status line on a terminal, for example
// "matrix: 12 of 32 ranges | 4.51M rows merged" (before it, with --soft-min auto, the spectrum pass's
// "matrix: spectra of 3 of 100 inputs | 51.2M k-mers read"), redrawn in place (carriage return, the line,
// clear to its end) at most once an interval and cleared when the build ends, so that what follows starts
// on a clean line. Not on a terminal (a log, a pipe, a batch job) it writes nothing: a job's log stays the matrix's
// own messages. Called from the merging threads; a thread that finds another drawing skips its redraw.
class MatrixProgress {
public:
    // terminal: whether out is one (TerminalOn for standard error); tests pass it and an interval of 0.
    MatrixProgress(std::ostream& out, bool terminal,
                   std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
    ~MatrixProgress();
    MatrixProgress(const MatrixProgress&) = delete;
    MatrixProgress& operator=(const MatrixProgress&) = delete;

    static bool TerminalOn(int fd);
    // "matrix: R of N ranges | A rows merged", the amount in three significant digits ("4.51M").
    static std::string Text(uint64_t rangesDone, uint64_t noRanges, uint64_t rows);
    // "matrix: spectra of I of N inputs | A k-mers read".
    static std::string SpectraText(uint64_t inputsDone, uint64_t noInputs, uint64_t mers);

    // The spectrum pass over noInputs inputs, before the merge (whose Start ends it); MersRead counts the
    // k-mers read since the last report, SpectrumDone an input read to its end.
    void StartSpectra(uint64_t noInputs);
    void MersRead(uint64_t mers);
    void SpectrumDone();

    // The number of ranges the build merges; set before the merges start.
    void Start(uint64_t noRanges);
    // Rows merged in some range since its last report (any pass, intermediate or final).
    void RowsMerged(uint64_t rows);
    void RangeDone();
    // Removes the status line, if one is shown.
    void Finish();

private:
    void Redraw(bool now);

    std::ostream& out;
    const bool terminal;
    const std::chrono::milliseconds interval;
    // The phase's counts: ranges and rows merged, or in the spectrum pass inputs and k-mers read.
    std::atomic<bool> spectra{false};
    std::atomic<uint64_t> noRanges{1}, rangesDone{0}, rows{0};
    std::mutex lock; // held while drawing
    std::chrono::steady_clock::time_point lastDrawn{}; // guarded by lock
    bool shown = false;                                // guarded by lock
};

} // namespace Varnok
