#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "varnok/ProgressMonitor.h"
#include "varnok/RateReporter.h"

using Varnok::ProgressMonitor;
using Varnok::RateReporter;

namespace {

// The monitor's observer writes into a pipe; reading a line blocks until the monitor has handed it on, so
// the test follows the monitor's lines without timing anything.
class MonitorPipe : public Varnok::ProgressObserver {
public:
    MonitorPipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        reader = ::fdopen(fds[0], "r");
        writer = ::fdopen(fds[1], "w");
    }
    ~MonitorPipe() override {
        if (writer) std::fclose(writer);
        std::fclose(reader);
    }
    void FileStarted(const std::string&) override {}
    void Progress(const std::string& line) override {
        std::fputs((line + "\n").c_str(), writer);
        std::fflush(writer);
    }
    std::string ReadLine() {
        char line[512];
        if (!std::fgets(line, sizeof line, reader)) return "<end>";
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // Writes a marker line and closes the pipe; returns every line still unread, the marker included.
    std::vector<std::string> RemainingLines() {
        std::fputs("marker\n", writer);
        std::fclose(writer);
        writer = nullptr;
        std::vector<std::string> lines;
        for (std::string line; (line = ReadLine()) != "<end>";)
            lines.push_back(line);
        return lines;
    }

private:
    std::FILE* reader = nullptr;
    std::FILE* writer = nullptr;
};

TEST(RateReporterTest, LinesCarryTheirNumbersInPlainDecimal) {
    EXPECT_EQ(RateReporter::CountingLine(1234567, 890), "Progress: 1234567 reads (890 in the last minute)");
}

TEST(RateReporterConcurrent, CountingLinesThenBinAndBucketLinesThenNothingAfterTheStop) {
    MonitorPipe pipe;
    Varnok::RunCounters counters;
    counters.progressReads = 3000;
    ProgressMonitor monitor(counters, 31, std::chrono::milliseconds(5), &pipe);
    // The first line shows the total twice; with no new reads the interval is 0.
    EXPECT_EQ(pipe.ReadLine(), RateReporter::CountingLine(3000, 3000));
    std::string line;
    while ((line = pipe.ReadLine()) == RateReporter::CountingLine(3000, 0)) {
        counters.progressReads = 5000;
    }
    EXPECT_EQ(line, RateReporter::CountingLine(5000, 2000));
    // Counting the bins: the bins done, of all.
    counters.noOfBins = 64;
    counters.binsCounted = 10;
    counters.phase = static_cast<int32_t>(Varnok::RunPhase::countingBins);
    while ((line = pipe.ReadLine()).rfind("Progress: counted ", 0) != 0) {
    }
    EXPECT_EQ(line, "Progress: counted 10 of 64 bins");
    // Writing the table: its range buckets handed on, of all.
    counters.noOfBuckets = 16;
    counters.bucketsWritten = 3;
    counters.phase = static_cast<int32_t>(Varnok::RunPhase::writing);
    while ((line = pipe.ReadLine()).rfind("Progress: wrote ", 0) != 0) {
    }
    EXPECT_EQ(line, "Progress: wrote 3 of 16 range buckets of the sorted table");
    monitor.Stop();
    // Lines printed before the join returned may still be in the pipe; none may follow the marker.
    auto rest = pipe.RemainingLines();
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), "marker");
}

// The stop does not wait out the current interval: with an hour-long interval the join returns at once
// and, as in a run shorter than the interval, no line was printed.
TEST(RateReporterConcurrent, StopIsPromptAndAShortRunPrintsNothing) {
    MonitorPipe pipe;
    Varnok::RunCounters counters;
    counters.progressReads = 42;
    ProgressMonitor monitor(counters, 31, std::chrono::hours(1), &pipe);
    monitor.Stop();
    EXPECT_EQ(pipe.RemainingLines(), std::vector<std::string>{"marker"});
}

// Records the monitor's status snapshots and lines; a test waits for the snapshot it expects.
class StatusRecorder : public Varnok::ProgressObserver {
public:
    explicit StatusRecorder(std::chrono::milliseconds statusInterval) : statusInterval(statusInterval) {}
    void FileStarted(const std::string&) override {}
    void Progress(const std::string&) override {
        std::lock_guard<std::mutex> guard(lock);
        ++noOfLines;
        changed.notify_all();
    }
    std::chrono::milliseconds StatusInterval() const override { return statusInterval; }
    void Status(const Varnok::ProgressStatus& status) override {
        std::lock_guard<std::mutex> guard(lock);
        statuses.push_back(status);
        changed.notify_all();
    }
    // The first snapshot from now on that satisfies wanted (after at most 2000 snapshots, the last one).
    Varnok::ProgressStatus WaitFor(const std::function<bool(const Varnok::ProgressStatus&)>& wanted) {
        std::unique_lock<std::mutex> guard(lock);
        size_t seen = statuses.size();
        for (size_t waited = 0; waited < 2000; ++waited) {
            changed.wait(guard, [&] { return statuses.size() > seen; });
            if (wanted(statuses[seen])) return statuses[seen];
            ++seen;
        }
        return statuses.back();
    }
    int64_t WaitForLines(int64_t n) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return noOfLines >= n; });
        return static_cast<int64_t>(statuses.size());
    }

private:
    const std::chrono::milliseconds statusInterval;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Varnok::ProgressStatus> statuses;
    int64_t noOfLines = 0;
};

TEST(ProgressStatusConcurrent, SnapshotsFollowTheRunsCounters) {
    StatusRecorder recorder(std::chrono::milliseconds(2));
    Varnok::RunCounters counters;
    counters.phase = static_cast<int32_t>(Varnok::RunPhase::binning);
    counters.noOfFiles = 3;
    counters.fileNo = 2;
    counters.inputBytes = 1000;
    counters.inputBytesRead = 250;
    counters.memoryBudget = int64_t{3} << 30;
    counters.progressReads = 4000;
    counters.progressBases = 600000;
    ProgressMonitor monitor(counters, 27, std::chrono::hours(1), &recorder);

    Varnok::ProgressStatus s = recorder.WaitFor([](const auto& s) { return s.inputShare == 0.25; });
    EXPECT_EQ(s.inputShare, 0.25);
    EXPECT_EQ(s.phase, Varnok::RunPhase::binning);
    EXPECT_EQ(s.merSize, 27);
    EXPECT_EQ(s.fileNo, 2);
    EXPECT_EQ(s.noOfFiles, 3);
    EXPECT_EQ(s.reads, 4000);
    EXPECT_EQ(s.bases, 600000);
    EXPECT_EQ(s.memoryBudget, int64_t{3} << 30);
    EXPECT_GT(s.residentBytes, 0);
    // A quarter read in the time so far: three times as long again, to the second.
    EXPECT_NEAR(static_cast<double>(s.secondsLeft), 3 * s.elapsedSeconds, 1.0);

    counters.noOfBins = 256;
    counters.binsCounted = 40;
    counters.phase = static_cast<int32_t>(Varnok::RunPhase::countingBins);
    s = recorder.WaitFor([](const auto& s) { return s.phase == Varnok::RunPhase::countingBins; });
    EXPECT_EQ(s.secondsLeft, -1);
    EXPECT_EQ(s.binsCounted, 40);
    EXPECT_EQ(s.noOfBins, 256);

    counters.noOfBuckets = 64;
    counters.bucketsWritten = 16;
    counters.phase = static_cast<int32_t>(Varnok::RunPhase::writing);
    s = recorder.WaitFor([](const auto& s) { return s.phase == Varnok::RunPhase::writing; });
    EXPECT_EQ(s.bucketsWritten, 16);
    EXPECT_EQ(s.noOfBuckets, 64);
    // A quarter of the buckets written: three times the writing's time so far again, known.
    EXPECT_GE(s.secondsLeft, 0);
    monitor.Stop();
}

// The minute lines come as they did whether or not snapshots are wanted, and none are sent unasked.
TEST(ProgressStatusConcurrent, LinesKeepTheirScheduleAndSnapshotsComeOnlyWhenAsked) {
    for (const int64_t statusMs : {0, 1}) {
        StatusRecorder recorder{std::chrono::milliseconds(statusMs)};
        Varnok::RunCounters counters;
        ProgressMonitor monitor(counters, 31, std::chrono::milliseconds(20), &recorder);
        const int64_t statuses = recorder.WaitForLines(3);
        monitor.Stop();
        if (statusMs == 0)
            EXPECT_EQ(statuses, 0);
        else
            EXPECT_GT(statuses, 0);
    }
}

} // namespace
