#include "driver/Console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <unistd.h>

using Varnok::Console;
using Varnok::ProgressStatus;

namespace {

// The bins being counted (the sorting phase).
ProgressStatus CountingBins() {
    ProgressStatus s;
    s.phase = Varnok::RunPhase::countingBins;
    s.reads = 12;
    s.bases = 1800;
    s.memoryBudget = int64_t{1} << 30;
    return s;
}

// What each mode writes for the same calls: the run's lines, a minute line, two status redraws and a line
// after them.
TEST(ConsoleTest, EachModeWritesItsOwnView) {
    const struct {
        Console::Mode mode;
        const char* name;
        int64_t statusMs;
        const char* output;
    } cases[] = {
        {Console::Mode::log, "log", 0,
         "Counting a.fq\nProgress: 12 reads (12 in the last minute)\nTotal time\n"},
        {Console::Mode::terminal, "terminal", 1000,
         "Counting a.fq\n\rcounting bins | 12 reads, 1800 bp | memory 0.00 of 1.0 GiB\033[K"
         "\rcounting bins | 12 reads, 1800 bp | memory 0.00 of 1.0 GiB\033[K\r\033[KTotal time\n"},
        {Console::Mode::quiet, "quiet", 0, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        {
            Console console(out, c.mode, [] { return 60; });
            EXPECT_EQ(console.StatusInterval().count(), c.statusMs) << c.name;
            console.FileStarted("a.fq");
            console.Progress("Progress: 12 reads (12 in the last minute)");
            console.Status(CountingBins());
            console.Status(CountingBins());
            console.Line("Total time");
        }
        EXPECT_EQ(out.str(), c.output) << c.name;
    }
}

// A status line left standing is cleared on request and when the console ends, and only once.
TEST(ConsoleTest, AStandingStatusLineIsClearedOnce) {
    std::ostringstream out;
    {
        Console console(out, Console::Mode::terminal, [] { return 30; });
        console.ClearStatus();
        EXPECT_EQ(out.str(), "");
        console.Status(CountingBins());
        console.ClearStatus();
        console.ClearStatus();
        EXPECT_EQ(out.str(), "\rcounting bins\033[K\r\033[K");
        console.Status(CountingBins());
    }
    EXPECT_EQ(out.str(), "\rcounting bins\033[K\r\033[K\rcounting bins\033[K\r\033[K");
}

TEST(ConsoleTest, ModeFollowsQuietThenTheDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(Console::ModeFor(fds[1], false), Console::Mode::log);
    EXPECT_EQ(Console::ModeFor(fds[1], true), Console::Mode::quiet);
    EXPECT_EQ(Console::TerminalColumns(fds[1]), 80);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace

namespace {

// A stream buffer whose writes fail as a descriptor's would, leaving errno set to the cause.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(int cause) : cause(cause) {}

protected:
    int_type overflow(int_type) override { return Fail(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return Fail(); }

private:
    int Fail() {
        errno = cause;
        return traits_type::eof();
    }
    int cause;
};

// The first failed write is kept, with its cause and the stream's name; later lines are lost without a
// second message; a reader that has gone (EPIPE) is no failure.
TEST(ConsoleTest, FirstFailedWriteIsKeptWithItsCause) {
    const struct {
        int cause;
        Console::Mode mode;
        const char* failure;
    } cases[] = {
        {ENOSPC, Console::Mode::log, "standard error: write failed (No space left on device)"},
        {EBADF, Console::Mode::terminal, "standard error: write failed (Bad file descriptor)"},
        {EPIPE, Console::Mode::log, ""},
        {ENOSPC, Console::Mode::quiet, ""}, // nothing is written
    };
    for (const auto& c : cases) {
        FailingBuffer buffer(c.cause);
        std::ostream out(&buffer);
        Console console(
            out, c.mode, [] { return 80; }, "standard error");
        EXPECT_EQ(console.WriteFailure(), "");
        console.Line("Settings: k 25");
        console.Status(CountingBins());
        console.Line("Counting a.fq");
        EXPECT_EQ(console.WriteFailure(), c.failure) << c.cause;
    }
    std::ostringstream fine;
    Console console(fine, Console::Mode::log);
    console.Line("Counting a.fq");
    EXPECT_EQ(console.WriteFailure(), "");
}

} // namespace
