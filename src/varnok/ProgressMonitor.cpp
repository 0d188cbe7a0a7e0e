/*
 * Turns the counters of a running count into progress lines and status snapshots for an observer.
 * One timed thread calls Tick, which sends whatever is due and returns the time of its next call.
 * Lines and snapshots have separate deadlines and separate memories of the last read count, so
 * neither disturbs the other's rates. The counters are only read here, one relaxed load at a time,
 * so a snapshot may mix values from slightly different moments.
 */
#include "varnok/ProgressMonitor.h"

#include <algorithm>

#include "platform/MemoryBudget.h"
#include "varnok/RateReporter.h"

namespace Varnok {

namespace {

// Seconds left when a share done of the work took elapsed seconds, the rest going at the same pace;
// unknown (-1) while too little is done to tell.
int64_t SecondsLeft(double elapsed, double done) {
    // An unknown share, -1, ends here too, which also keeps the division below away from zero.
    if (done < 0.005) return -1;
    // With a quarter done after 30 seconds, 30 * 0.75 / 0.25 gives 90 seconds left; the 0.5 rounds
    // to the nearest second.
    return static_cast<int64_t>(elapsed * (1 - std::min(done, 1.0)) / done + 0.5);
}

double Share(int64_t part, int64_t whole) {
    // An empty whole gives -1, which SecondsLeft and the display take as unknown; a part beyond
    // its whole counts as 1.
    return whole > 0 ? std::min(1.0, static_cast<double>(part) / static_cast<double>(whole)) : -1;
}

} // namespace

ProgressMonitor::ProgressMonitor(const RunCounters& counters, int32_t merSize,
                                 std::chrono::milliseconds interval, ProgressObserver* observer)
    : counters(counters), merSize(merSize), interval(interval), observer(observer) {
    // Without an observer no thread is started, and Stop then has nothing to do.
    if (!observer) return;
    started = lastStatus = Clock::now();
    statusInterval = observer->StatusInterval();
    nextLine = started + interval;
    // An interval of zero puts the deadline at the end of time: Tick never finds it due, and the
    // smaller deadline is always that of the next line.
    nextStatus = statusInterval.count() > 0 ? started + statusInterval : Clock::time_point::max();
    // Started last, because Tick may run at once and uses the times set above.
    thread.emplace(
        std::min(nextLine, nextStatus), ownAbort, [this](Clock::time_point now) { return Tick(now); },
        "progress");
}

void ProgressMonitor::Stop() {
    if (thread) thread->Stop();
}

ProgressMonitor::Clock::time_point ProgressMonitor::Tick(Clock::time_point now) {
    // An observer that throws loses its line, not the run.
    if (now >= nextStatus) {
        // The next deadline counts from now, not from the one just met, so a late call sends one
        // status and no burst to catch up: due at 10 s with an interval of 5 s but called at 13 s,
        // the next is due at 18 s.
        nextStatus = now + statusInterval;
        const ProgressStatus status = Status(now);
        try {
            observer->Status(status);
        } catch (...) {
        }
    }
    if (now >= nextLine) {
        nextLine = now + interval;
        // Built outside the try block, so previousReads has moved on even when the observer
        // throws.
        const std::string line = Line(previousReads);
        try {
            observer->Progress(line);
        } catch (...) {
        }
    }
    return std::min(nextLine, nextStatus);
}

// previousReads moves only when a counting line is made, so the difference given to that line
// covers the reads since the last such line. The preparing phase gets a counting line as well.
std::string ProgressMonitor::Line(int64_t& previousReads) const {
    const int64_t r = counters.progressReads.load(std::memory_order_relaxed);
    const auto phase = static_cast<RunPhase>(counters.phase.load(std::memory_order_relaxed));
    if (phase == RunPhase::writing) {
        const int32_t done = counters.bucketsWritten.load(std::memory_order_relaxed);
        const int32_t all = counters.noOfBuckets.load(std::memory_order_relaxed);
        return "Progress: wrote " + std::to_string(done) + " of " + std::to_string(all) +
               " range buckets of the sorted table";
    }
    if (phase == RunPhase::countingBins) {
        const int32_t done = counters.binsCounted.load(std::memory_order_relaxed);
        const int32_t all = counters.noOfBins.load(std::memory_order_relaxed);
        return "Progress: counted " + std::to_string(done) + " of " + std::to_string(all) + " bins";
    }
    std::string line = RateReporter::CountingLine(r, r - previousReads);
    previousReads = r;
    return line;
}

// Each call moves the base of the next rates and is therefore not a plain query: Tick alone calls
// it, on the monitor's thread, and the members it changes need no lock.
ProgressStatus ProgressMonitor::Status(Clock::time_point now) {
    ProgressStatus s;
    s.phase = static_cast<RunPhase>(counters.phase.load(std::memory_order_relaxed));
    s.merSize = merSize;
    s.fileNo = counters.fileNo.load(std::memory_order_relaxed);
    s.noOfFiles = counters.noOfFiles.load(std::memory_order_relaxed);
    // Loaded once and reused, so that the totals shown and the rates below agree while the
    // counting threads go on adding.
    const int64_t reads = counters.progressReads.load(std::memory_order_relaxed);
    const int64_t bases = counters.progressBases.load(std::memory_order_relaxed);
    s.reads = reads;
    s.bases = bases;
    s.binsCounted = counters.binsCounted.load(std::memory_order_relaxed);
    s.noOfBins = counters.noOfBins.load(std::memory_order_relaxed);
    s.bucketsWritten = counters.bucketsWritten.load(std::memory_order_relaxed);
    s.noOfBuckets = counters.noOfBuckets.load(std::memory_order_relaxed);
    s.memoryBudget = counters.memoryBudget.load(std::memory_order_relaxed);
    s.residentBytes = CommonCode::CurrentResidentBytes();
    s.elapsedSeconds = std::chrono::duration<double>(now - started).count();

    // Rates over the last interval, smoothed over a few so that the display does not flicker.
    const double seconds = std::chrono::duration<double>(now - lastStatus).count();
    // With no time passed the rates stay as they were instead of dividing by zero.
    if (seconds > 0) {
        const double readRate = static_cast<double>(reads - lastReads) / seconds;
        const double baseRate = static_cast<double>(bases - lastBases) / seconds;
        // Until an earlier snapshot has seen reads or bases, the rate is taken as it is, not
        // averaged with the initial zero. After that each new rate weighs half: from 1000 reads a
        // second, two intervals at 2000 show 1500, then 1750.
        const bool first = lastReads == 0 && lastBases == 0;
        readsPerSecond = first ? readRate : 0.5 * readsPerSecond + 0.5 * readRate;
        basesPerSecond = first ? baseRate : 0.5 * basesPerSecond + 0.5 * baseRate;
    }
    lastStatus = now;
    lastReads = reads;
    lastBases = bases;
    s.readsPerSecond = readsPerSecond;
    s.basesPerSecond = basesPerSecond;
    s.inputShare = Share(counters.inputBytesRead.load(std::memory_order_relaxed),
                         counters.inputBytes.load(std::memory_order_relaxed));

    // The binning is timed from the start by the share of the input read; the writing of the table on its
    // own, by the share of its buckets written.
    const bool writingNow = s.phase == RunPhase::writing;
    // Only the change into the writing phase sets this time; later snapshots keep it, so the
    // elapsed time grows along with the buckets written.
    if (writingNow && !writing) writingStarted = now;
    writing = writingNow;
    // In the other phases, and while the share is unknown, secondsLeft keeps its -1. For the
    // table, 100 of 400 buckets after 20 seconds give 60 seconds left.
    if (s.phase == RunPhase::binning && s.inputShare >= 0)
        s.secondsLeft = SecondsLeft(s.elapsedSeconds, s.inputShare);
    else if (writingNow && s.noOfBuckets > 0)
        s.secondsLeft = SecondsLeft(std::chrono::duration<double>(now - writingStarted).count(),
                                    Share(s.bucketsWritten, s.noOfBuckets));
    return s;
}

} // namespace Varnok
