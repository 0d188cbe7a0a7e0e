#include "e2e/E2eSupport.h"

#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace E2e;
using TestSupport::BruteForceCounter;

// A stop signal that the parent ignores (nohup ignores SIGHUP; a shell ignores SIGINT for a background job
// of a script) stays ignored in the run: sent while the run reads its input, it changes nothing and the run
// completes with exact counts. The input is a FIFO, so the signal comes while the run surely counts: the
// test's opening of the FIFO returns only once the run has opened it, and the reads follow the signal.
TEST(InheritedSignalIgnoreTest, IgnoredStopSignalStaysIgnored) {
    WorkDir dir("ignored-signal");
    std::signal(SIGPIPE, SIG_IGN); // a program that dies early must fail the test, not end it
    TestSupport::ReadSimulator sim(31);
    const auto reads = sim.Reads(sim.RandomBases(5000), 400, 100, 0.01);
    const std::string text = FastqText(reads);
    for (const auto& [signalNo, trapName] : {std::pair{SIGHUP, "HUP"}, std::pair{SIGINT, "INT"}}) {
        SCOPED_TRACE(trapName);
        fs::remove_all(dir.path / "tmp");
        fs::create_directories(dir.path / "tmp");
        fs::remove(dir.path / "reads.fq");
        ASSERT_EQ(::mkfifo((dir / "reads.fq").c_str(), 0600), 0);
        const std::string command = std::string("trap '' ") + trapName + "; exec \"$0\" \"$@\"";
        const pid_t pid = Start({"sh", "-c", command, VARNOK_BINARY, dir / "run", dir / "reads.fq", "-k",
                                 "21", "-tmp", dir / "tmp"},
                                dir / "console.txt");
        ASSERT_GT(pid, 0);
        const int fifo = ::open((dir / "reads.fq").c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        ASSERT_EQ(::kill(pid, signalNo), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(::write(fifo, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fifo);
        ASSERT_EQ(Wait(pid), 0) << ReadFile(dir / "console.txt");
        int32_t k = 0;
        EXPECT_EQ(ReadCbt(dir / "run_21.cbt", k), ExpectedCbt(BruteForceCounter::Count(reads, 21, true), 1));
        EXPECT_TRUE(DirEntries(dir.path / "tmp").empty());
    }
}

} // namespace
