#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "varnok/ProgressMonitor.h"
#include "varnok/RateReporter.h"
#include "varnok/RunCounters.h"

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
    void PassStarted(int32_t, int32_t) override {}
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
    EXPECT_EQ(RateReporter::MergingLine(70, 30, 150, 25, 40),
              "Progress: merged 100 of 150 25-mers (70 written, 30 dropped, 40 in the last minute)");
    // Both lines close alike, as the console's readers expect of every progress line.
    const std::string closing = " in the last minute)";
    EXPECT_TRUE(RateReporter::CountingLine(5, 5).ends_with(closing));
    EXPECT_TRUE(RateReporter::MergingLine(0, 0, 0, 31, 0).ends_with(closing));
    EXPECT_EQ(RateReporter::PassSuffix(2, 3, -1), ", pass 2 of 3");
    EXPECT_EQ(RateReporter::PassSuffix(3, 3, 75), ", pass 3 of 3, about 75 s left");
}

TEST(RateReporterConcurrent, CountingLinesThenMergingLinesThenNothingAfterTheStop) {
    MonitorPipe pipe;
    Varnok::RunCounters counters;
    counters.progressReads = 3000;
    ProgressMonitor monitor(counters, 31, std::chrono::milliseconds(5), &pipe);
    // The first line shows the total twice; with no new reads (the sorting phase) the interval is 0.
    EXPECT_EQ(pipe.ReadLine(), RateReporter::CountingLine(3000, 3000));
    std::string line;
    while ((line = pipe.ReadLine()) == RateReporter::CountingLine(3000, 0)) {
        counters.progressReads = 5000;
    }
    EXPECT_EQ(line, RateReporter::CountingLine(5000, 2000));
    counters.totalValidMers = 900;
    counters.merge.totalMersWritten = 400;
    counters.merge.totalMersDropped = 50;
    counters.writingPhase = true;
    // The first merging line has every k-mer merged so far in its interval, the next ones none.
    while ((line = pipe.ReadLine()).rfind("Progress: merged", 0) != 0) {
    }
    EXPECT_EQ(line, RateReporter::MergingLine(400, 50, 900, 31, 450));
    EXPECT_EQ(pipe.ReadLine(), RateReporter::MergingLine(400, 50, 900, 31, 0));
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

} // namespace
