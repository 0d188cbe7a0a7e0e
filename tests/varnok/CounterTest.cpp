// The counting library through its public entry point: runs on generated read files against a
// brute-force count, with the engine's knobs set so that a small input spills every bin and bucket, counts
// bins in slices and spreads over many bins and buckets; runs in one process, one after the other or at
// the same time, that give what separate processes give; and the runs that must fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/EngineRun.h"
#include "common/ReadSimulator.h"
#include "common/Sanitizers.h"
#include "platform/TempDirectory.h"
#include "platform/VarnokError.h"
#include "seqio/SeqFiles.h"

namespace {

using TestSupport::BruteForceRun;
using TestSupport::CountWith;
using TestSupport::Knobs;
using TestSupport::Options;

class CounterTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::ReadSimulator sim(21);
        const std::string genome = sim.RandomBases(20000);
        for (int f = 0; f < 4; ++f) {
            auto reads = sim.Reads(genome, 800, 100, 0.01);
            files.push_back({dir.Path() + "reads" + std::to_string(f) + ".fa", Varnok::ReadFormat::fasta});
            TestSupport::WriteFasta(files.back().path, reads);
            allReads.insert(allReads.end(), reads.begin(), reads.end());
        }
        std::filesystem::create_directory(runTemp);
    }
    CommonCode::TempDirectory dir{std::filesystem::temp_directory_path().string()};
    const std::string runTemp = dir.Path() + "tmp/";
    std::vector<Varnok::InputFile> files;
    std::vector<std::string> allReads;
};

// Every knob setting on one and on four threads, canonical and not, with and without a minimum count: the
// brute-force table (in order on one thread, in blocks at their places on four), histogram and totals, and
// no temporary file left.
TEST_F(CounterTest, CountEqualsTheBruteForceCount) {
    const Knobs* knobs[] = {&TestSupport::kPlanned, &TestSupport::kSpilled, &TestSupport::kSliced,
                            &TestSupport::kManyBins};
    for (bool canonical : {true, false})
        for (int32_t minCount : {1, 3}) {
            if (!TestSupport::ModeTakenUnderThreadSanitizer(canonical, minCount)) continue;
            const TestSupport::Expected expected = BruteForceRun(allReads, 19, canonical, minCount);
            for (const Knobs* k : knobs)
                for (int32_t threads : {1, 4}) {
                    const std::string what = std::string(k->name) + ", threads " + std::to_string(threads) +
                                             (canonical ? ", canonical" : ", not canonical") + ", min " +
                                             std::to_string(minCount);
                    const auto run =
                        CountWith(Options(19, canonical, minCount, threads, runTemp), files, *k, threads == 4);
                    TestSupport::ExpectRun(run, expected, what);
                    if (k == &TestSupport::kSpilled) {
                        EXPECT_TRUE(run.mustSpill) << what << ": too few k-mers to fill the pool";
                    }
                    EXPECT_TRUE(std::filesystem::is_empty(runTemp)) << what;
                }
        }
}

// -inexact leaves the k-mers seen once out of the table, every count written exact; the histogram and the
// totals still count them, as dropped.
TEST_F(CounterTest, InexactCountLeavesSingletonsOut) {
    for (int32_t minCount : {1, 3}) {
        Varnok::CountOptions options = Options(21, true, minCount, 3, runTemp);
        options.dropSingletons = true;
        const auto run = CountWith(options, files, TestSupport::kSpilled);
        TestSupport::ExpectRun(run, BruteForceRun(allReads, 21, true, std::max(minCount, 2)),
                               "min " + std::to_string(minCount));
    }
}

// Reads of every kind a bin must carry: N and other non-bases, lower case, reads shorter than k and empty
// ones, reads of most of the genome (longer than a record of super-k-mers), in FASTA and FASTQ files.
std::vector<std::vector<std::string>> MixedReadSets(TestSupport::ReadSimulator& sim) {
    const std::string genome = sim.RandomBases(30000);
    std::vector<std::vector<std::string>> sets;
    for (int f = 0; f < 3; ++f) {
        std::vector<std::string> reads = sim.Reads(genome, 600, 90 + 20 * static_cast<size_t>(f), 0.01);
        for (size_t r = 0; r < reads.size(); ++r) {
            std::string& read = reads[r];
            if (r % 5 == 0) read[(r * 7) % read.size()] = 'N';
            if (r % 9 == 0) read.replace(10, 6, "NNRYNN");
            if (r % 4 == 0)
                for (size_t i = 20; i < 50; ++i)
                    read[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(read[i])));
            if (r % 50 == 0) read = read.substr(0, 12);
        }
        reads.push_back("");
        reads.push_back("acgtnACGT");
        sets.push_back(std::move(reads));
    }
    sets[2].push_back(genome.substr(0, 29000));
    sets[2].back()[14000] = 'N';
    std::string lower = genome.substr(500, 28000);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    sets[2].push_back(lower);
    return sets;
}

TEST(CounterMixedReadsTest, MixedReadsThroughSpilledBinsGiveTheBruteForceCount) {
    CommonCode::TempDirectory dir{std::filesystem::temp_directory_path().string()};
    TestSupport::ReadSimulator sim(33);
    const std::vector<std::vector<std::string>> sets = MixedReadSets(sim);
    std::vector<Varnok::InputFile> files;
    for (size_t f = 0; f < sets.size(); ++f) {
        const bool fastq = f == 1;
        files.push_back({dir.Path() + "mixed" + std::to_string(f) + (fastq ? ".fq" : ".fa"),
                         fastq ? Varnok::ReadFormat::fastq : Varnok::ReadFormat::fasta});
        if (fastq)
            TestSupport::WriteFastq(files.back().path, sets[f]);
        else
            TestSupport::WriteFasta(files.back().path, sets[f], f == 2 ? 61 : 0);
    }
    const std::vector<std::string> all = TestSupport::AllReads(sets);
    const std::string runTemp = dir.Path() + "tmp/";
    std::filesystem::create_directory(runTemp);
    for (bool canonical : {true, false})
        for (int32_t minCount : {1, 2}) {
            if (!TestSupport::ModeTakenUnderThreadSanitizer(canonical, minCount)) continue;
            const TestSupport::Expected expected = BruteForceRun(all, 21, canonical, minCount);
            for (const Knobs* k : {&TestSupport::kSpilled, &TestSupport::kManyBins}) {
                const std::string what = std::string(k->name) + (canonical ? ", canonical" : ", not canonical") +
                                         ", min " + std::to_string(minCount);
                TestSupport::ExpectRun(CountWith(Options(21, canonical, minCount, 3, runTemp), files, *k, canonical),
                                       expected, what);
                EXPECT_TRUE(std::filesystem::is_empty(runTemp)) << what;
            }
        }
}

TEST_F(CounterTest, ConcurrentRunsInOneProcessGiveWhatSeparateRunsGive) {
    // Different k-mer lengths, modes and knobs at once: nothing of one run (its plan, counters, abort
    // state, spill file) may reach the other.
    const auto run17 = [&] { return CountWith(Options(17, true, 1, 2, runTemp), files, TestSupport::kSpilled); };
    const auto run25 = [&] { return CountWith(Options(25, false, 2, 3, runTemp), files, TestSupport::kManyBins, true); };
    const TestSupport::RunOutcome alone17 = run17(), alone25 = run25();
    TestSupport::ExpectRun(alone17, BruteForceRun(allReads, 17, true, 1), "17 alone");
    EXPECT_TRUE(alone17.mustSpill);
    TestSupport::ExpectRun(alone25, BruteForceRun(allReads, 25, false, 2), "25 alone");
    TestSupport::RunOutcome together17, together25;
    std::thread a([&] { together17 = run17(); });
    std::thread b([&] { together25 = run25(); });
    a.join();
    b.join();
    for (const auto& [together, alone] : {std::pair{&together17, &alone17}, std::pair{&together25, &alone25}}) {
        EXPECT_TRUE(together->table == alone->table);
        EXPECT_EQ(together->entries, alone->entries);
        EXPECT_EQ(together->result.histogram, alone->result.histogram);
        EXPECT_EQ(together->result.totals.validMers, alone->result.totals.validMers);
        EXPECT_EQ(together->result.totals.totalMersDropped, alone->result.totals.totalMersDropped);
    }
    EXPECT_TRUE(std::filesystem::is_empty(runTemp));
}

// A file that fails to parse after others were binned and spilled: the error names it, and the run's
// temporary directory goes with its spill file.
TEST_F(CounterTest, AFailedRunNamesTheFileAndLeavesNoTemporaryFiles) {
    std::vector<Varnok::InputFile> broken = files;
    const std::string bad = dir.Path() + "bad.fq";
    TestSupport::WriteFasta(bad, {"ACGT"});
    broken.insert(broken.begin() + 2, {bad, Varnok::ReadFormat::fastq}); // FASTA text read as FASTQ
    for (int32_t threads : {1, 4}) {
        try {
            CountWith(Options(19, true, 1, threads, runTemp), broken, TestSupport::kSpilled);
            FAIL() << "no error";
        } catch (const CommonCode::VarnokError& e) {
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
        EXPECT_TRUE(std::filesystem::is_empty(runTemp));
    }
}

// A budget below what the threads need stops before anything is read, with the typed error that carries
// the budget that would do: more than the one given, and enough for a run.
TEST_F(CounterTest, ABudgetTooSmallStopsBeforeCounting) {
    Varnok::CountOptions options = Options(21, true, 1, 4, runTemp);
    options.memoryBudget = 10 << 20;
    TestSupport::CheckedSink sink;
    try {
        Varnok::Count(options, files, sink);
        FAIL() << "no error";
    } catch (const CommonCode::BudgetTooSmallError& e) {
        EXPECT_EQ(e.reason, CommonCode::BudgetTooSmallError::Reason::threads);
        EXPECT_GT(e.neededBytes, options.memoryBudget);
        EXPECT_NE(std::string(e.what()).find("memory budget 10 MiB is too small for 4 threads"),
                  std::string::npos)
            << e.what();
        EXPECT_EQ(std::string(e.what()).find("-mem"), std::string::npos) << "the library names no flag";
        Varnok::CountOptions enough = options;
        enough.memoryBudget = e.neededBytes;
        TestSupport::CheckedSink counted;
        EXPECT_NO_THROW(Varnok::Count(enough, files, counted));
    }
    EXPECT_EQ(sink.entries, 0);
    EXPECT_TRUE(std::filesystem::is_empty(runTemp));
}

// Without temporary files, a run whose bins outgrow the pool stops with the typed error that names the
// budget to give (more than the one given) and leaves no file; one whose bins fit counts exactly, never
// touching the disk.
TEST_F(CounterTest, WithoutTemporaryFilesARunThatDoesNotFitNamesTheBudget) {
    Varnok::CountOptions options = Options(21, true, 1, 2, runTemp);
    options.mayUseDisk = false;
    try {
        CountWith(options, files, TestSupport::kSpilled);
        FAIL() << "no error";
    } catch (const CommonCode::BudgetTooSmallError& e) {
        const std::string message = e.what();
        EXPECT_EQ(e.reason, CommonCode::BudgetTooSmallError::Reason::withoutDisk);
        EXPECT_GT(e.neededBytes, options.memoryBudget);
        EXPECT_NE(message.find("memory budget of 256 MiB is too small to count without temporary files"),
                  std::string::npos)
            << message;
        EXPECT_EQ(message.find("-mem"), std::string::npos) << "the library names no flag";
    }
    EXPECT_TRUE(std::filesystem::is_empty(runTemp));
    const TestSupport::Knobs roomy{"a pool that holds the bins", 64, 64, 10, 100000, 512};
    const auto run = CountWith(options, files, roomy, true);
    TestSupport::ExpectRun(run, BruteForceRun(allReads, 21, true, 1), roomy.name);
    EXPECT_EQ(run.result.peakTemporaryBytes, 0);
}

// Feeds a file's bytes into a FIFO on a thread of its own, with SIGPIPE blocked there so that a run that
// stops reading makes the writes fail rather than end the test. The destructor releases a writer still
// waiting for a reader by opening the read end itself.
class FifoFeeder {
public:
    FifoFeeder(const std::string& fifo, const std::string& source) : fifo(fifo) {
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::ifstream in(source, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        writer = std::thread([this, text = std::move(text)] {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            const int fd = ::open(this->fifo.c_str(), O_WRONLY | O_CLOEXEC);
            opened = true;
            for (size_t written = 0; fd >= 0 && written < text.size();) {
                const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
                if (n <= 0) break;
                written += static_cast<size_t>(n);
            }
            if (fd >= 0) ::close(fd);
        });
    }
    ~FifoFeeder() {
        if (!opened) {
            const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            char buffer[1 << 16];
            while (fd >= 0 && (!opened || ::read(fd, buffer, sizeof buffer) != 0))
                if (!opened) std::this_thread::yield();
            if (fd >= 0) ::close(fd);
        }
        writer.join();
        std::filesystem::remove(fifo);
    }

private:
    std::string fifo;
    std::atomic<bool> opened{false};
    std::thread writer;
};

// A stream is read once, from its start to its end, by the engine (the sample passes it over), its format
// settled from its first character or given, on one thread or shared by several: the table is that of the
// files, through spilled bins.
TEST_F(CounterTest, AStreamIsCountedOnce) {
    const TestSupport::Expected expected = BruteForceRun(allReads, 21, true, 1);
    for (const Varnok::ReadFormat format : {Varnok::ReadFormat::fromStart, Varnok::ReadFormat::fasta})
        for (const int32_t threads : {1, 4}) {
            std::vector<Varnok::InputFile> streamed = files;
            streamed[1] = {dir.Path() + "stream", format};
            FifoFeeder feeder(streamed[1].path, files[1].path);
            TestSupport::ExpectRun(
                CountWith(Options(21, true, 1, threads, runTemp), streamed, TestSupport::kSpilled), expected,
                "format " + std::to_string(static_cast<int32_t>(format)) + ", threads " +
                    std::to_string(threads));
        }
}

} // namespace
