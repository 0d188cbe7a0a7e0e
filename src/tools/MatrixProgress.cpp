/*
 * Keeps a phase's counts in atomics that worker threads add to, and redraws one terminal line from
 * them. The spectrum pass and the merge share the same three counters, and the spectra flag picks
 * the wording, so StartSpectra and Start reset them between phases. Reports from the workers must
 * be over before Finish, since a later one would draw the line again.
 */
#include "tools/MatrixProgress.h"

#include <unistd.h>

#include <cstdio>

namespace Varnok {

namespace {
constexpr const char* lineStart = "\r";
constexpr const char* clearToEnd = "\x1b[K";

// 1234 as "1234", 12345 as "12.3k", 1234567 as "1.23M": three significant digits, as the counter's line.
std::string Amount(uint64_t value) {
    if (value < 10000) return std::to_string(value);
    const char* units = "kMGTPE";
    double scaled = static_cast<double>(value) / 1000;
    size_t unit = 0;
    // The limit is 999.5 because %.0f would round from there to 1000: 999499 gives "999k", while
    // 999500 is scaled once more and gives "1.00M".
    while (scaled >= 999.5 && unit + 1 < 6) {
        scaled /= 1000;
        ++unit;
    }
    char text[32];
    // The limits lie just below 10 and 100 for the same reason: 99.96 would print as "100.0" with
    // one decimal, so it takes none.
    std::snprintf(text, sizeof text, scaled < 9.995 ? "%.2f%c" : scaled < 99.95 ? "%.1f%c" : "%.0f%c", scaled,
                  units[unit]);
    return text;
}
} // namespace

MatrixProgress::MatrixProgress(std::ostream& out, bool terminal, std::chrono::milliseconds interval)
    : out(out), terminal(terminal), interval(interval) {}

MatrixProgress::~MatrixProgress() {
    Finish();
}

bool MatrixProgress::TerminalOn(int fd) {
    return ::isatty(fd) != 0;
}

std::string MatrixProgress::Text(uint64_t rangesDone, uint64_t noRanges, uint64_t rows) {
    return "matrix: " + std::to_string(rangesDone) + " of " + std::to_string(noRanges) + " ranges | " +
           Amount(rows) + " rows merged";
}

std::string MatrixProgress::SpectraText(uint64_t inputsDone, uint64_t noInputs, uint64_t mers) {
    return "matrix: spectra of " + std::to_string(inputsDone) + " of " + std::to_string(noInputs) +
           " inputs | " + Amount(mers) + " k-mers read";
}

void MatrixProgress::Start(uint64_t ranges) {
    // Set before the merging threads start, as StartSpectra before the spectrum pass's.
    spectra = false;
    noRanges = ranges;
    rangesDone = 0;
    rows = 0;
    Redraw(true);
}

void MatrixProgress::StartSpectra(uint64_t noInputs) {
    spectra = true;
    noRanges = noInputs;
    rangesDone = 0;
    rows = 0;
    Redraw(true);
}

void MatrixProgress::MersRead(uint64_t mers) {
    RowsMerged(mers);
}

void MatrixProgress::SpectrumDone() {
    RangeDone();
}

void MatrixProgress::RowsMerged(uint64_t some) {
    rows += some;
    Redraw(false);
}

void MatrixProgress::RangeDone() {
    ++rangesDone;
    Redraw(true);
}

void MatrixProgress::Redraw(bool now) {
    if (!terminal) return;
    // A merging thread never waits on the line: if another thread draws, this report shows in the next.
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock()) return;
    const auto time = std::chrono::steady_clock::now();
    // The first line and a finished range skip the interval; row reports wait for it.
    if (!now && shown && time - lastDrawn < interval) return;
    lastDrawn = time;
    out << lineStart << (spectra ? SpectraText(rangesDone, noRanges, rows) : Text(rangesDone, noRanges, rows))
        << clearToEnd << std::flush;
    shown = true;
}

// Waits for the lock, unlike Redraw, so a line being drawn is cleared too. A second call, as from
// the destructor, finds shown false and writes nothing.
void MatrixProgress::Finish() {
    std::lock_guard<std::mutex> guard(lock);
    if (!shown) return;
    out << lineStart << clearToEnd << std::flush;
    shown = false;
}

} // namespace Varnok
