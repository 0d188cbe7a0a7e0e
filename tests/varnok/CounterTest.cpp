// The counting library through its public entry point: Count on generated read files against a
// brute-force count, and runs in one process, one after the other or at the same time, that give what
// separate processes give.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/BruteForceCounter.h"
#include "common/ReadSimulator.h"
#include "common/Sanitizers.h"
#include "common/SmallTableSettings.h"
#include "platform/TempDirectory.h"
#include "platform/VarnokError.h"
#include "seqio/SeqFiles.h"
#include "tables/MerTables.h"
#include "varnok/Counter.h"
#include "varnok/CountingHarness.h"

namespace {

using Table = std::map<uint64_t, std::pair<int64_t, int64_t>>;

struct TableSink : Varnok::CountSink {
    Table table;
    uint64_t last = 0;
    bool ascending = true;
    void Write(const Varnok::CountTableEntry* entries, size_t noEntries) override {
        for (size_t e = 0; e < noEntries; ++e) {
            if (!table.empty() && entries[e].mer <= last) ascending = false;
            last = entries[e].mer;
            table[entries[e].mer] = {entries[e].forward, entries[e].reverse};
        }
    }
};

struct RunOutcome {
    Table table;
    Varnok::RunTotals totals;
    std::vector<std::pair<int64_t, int64_t>> histogram;
};

// Small tables, so that singleton tables flush, dictionaries overflow and low-repetition files are written.
const MerCollections::MerTablesSettings kTinyTables =
    TestSupport::SmallSettings(3000, {2000, 4000, 8000, 16000, 32000});

RunOutcome CountFiles(const std::vector<Varnok::InputFile>& files, int32_t k, bool canonical,
                      int32_t minCount, int32_t noThreads, const std::string& tempDir, int32_t minPasses = 0,
                      int64_t overflowSlotLimit = 0, int32_t* noOfPasses = nullptr) {
    Varnok::CountOptions options;
    options.minPasses = minPasses;
    options.overflowSlotLimit = overflowSlotLimit;
    options.merSize = k;
    options.canonical = canonical;
    options.minCount = minCount;
    options.noThreads = noThreads;
    options.tempDir = tempDir;
    options.tableSettings = &kTinyTables;
    TableSink sink;
    Varnok::CountResult result = Varnok::Count(options, files, sink);
    EXPECT_TRUE(sink.ascending);
    if (noOfPasses) *noOfPasses = result.noOfPasses;
    return {sink.table, result.totals, result.histogram};
}

class CounterTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::ReadSimulator sim(21);
        const std::string genome = sim.RandomBases(20000);
        for (int f = 0; f < 4; ++f) {
            auto reads = sim.Reads(genome, 800, 100, 0.01);
            files.push_back({dir.Path() + "reads" + std::to_string(f) + ".fa", 1});
            TestSupport::WriteFasta(files.back().path, reads);
            allReads.insert(allReads.end(), reads.begin(), reads.end());
        }
    }
    CommonCode::TempDirectory dir{std::filesystem::temp_directory_path().string()};
    std::vector<Varnok::InputFile> files;
    std::vector<std::string> allReads;
};

TEST_F(CounterTest, CountEqualsTheBruteForceCount) {
    for (bool canonical : {true, false})
        for (int32_t minCount : {1, 3}) {
            const RunOutcome run = CountFiles(files, 19, canonical, minCount, 3, dir.Path());
            Table expected;
            for (const auto& [mer, c] : TestSupport::CountingHarness::Oracle(allReads, 19, canonical))
                if (c.first + c.second >= minCount) expected[mer] = c;
            EXPECT_EQ(run.table, expected) << "canonical " << canonical << " min " << minCount;
            EXPECT_EQ(run.totals.reads, static_cast<int64_t>(allReads.size()));
            EXPECT_EQ(run.totals.uniqueMersWritten, static_cast<int64_t>(expected.size()));
        }
}

// Counting the k-mer space in ranges, one pass over the input each, gives the table of one pass: with many
// passes (most ranges of the value space hold no stored k-mer at all), and with passes whose overflow
// tables pass their allowance and are counted again in halves.
TEST_F(CounterTest, PassesOverRangesGiveTheTableOfOnePass) {
    struct Case {
        const char* name;
        int32_t minPasses;
        int64_t overflowSlotLimit;
    } cases[] = {{"three passes", 3, 0},
                 {"forty passes", 40, 0},
                 {"overflowing passes split", 1, 400},
                 {"split after ranges", 4, 300}};
    for (bool canonical : {true, false})
        for (int32_t minCount : {1, 2}) {
            if (!TestSupport::ModeTakenUnderThreadSanitizer(canonical, minCount)) continue;
            const RunOutcome one = CountFiles(files, 21, canonical, minCount, 3, dir.Path());
            for (const Case& c : cases) {
                int32_t passes = 0;
                const RunOutcome run = CountFiles(files, 21, canonical, minCount, 3, dir.Path(), c.minPasses,
                                                  c.overflowSlotLimit, &passes);
                const std::string what = std::string(c.name) +
                                         (canonical ? ", canonical" : ", not canonical") + ", min " +
                                         std::to_string(minCount);
                EXPECT_EQ(run.table, one.table) << what;
                EXPECT_EQ(run.histogram, one.histogram) << what;
                EXPECT_EQ(run.totals.reads, one.totals.reads) << what;
                EXPECT_EQ(run.totals.validMers, one.totals.validMers) << what;
                EXPECT_EQ(run.totals.totalMersDropped, one.totals.totalMersDropped) << what;
                EXPECT_GE(passes, c.minPasses) << what;
                if (c.overflowSlotLimit > 0) {
                    EXPECT_GT(passes, c.minPasses) << what << ": no pass was split";
                }
            }
            Table expected;
            for (const auto& [mer, c] : TestSupport::CountingHarness::Oracle(allReads, 21, canonical))
                if (c.first + c.second >= minCount) expected[mer] = c;
            EXPECT_EQ(one.table, expected);
        }
}

// Reads of every kind the spill must carry: N and other non-bases, lower case, reads shorter than k,
// reads longer than a spill fragment may be (cut into overlapping pieces), in FASTA and FASTQ files.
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
    // Two reads of most of the genome, one with an N in it, one in lower case: longer than a fragment.
    sets[2].push_back(genome.substr(0, 29000));
    sets[2].back()[14000] = 'N';
    std::string lower = genome.substr(500, 28000);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    sets[2].push_back(lower);
    return sets;
}

void WriteFastq(const std::string& fileName, const std::vector<std::string>& reads) {
    std::ofstream out(fileName);
    for (size_t i = 0; i < reads.size(); ++i)
        out << "@r" << i << "\n" << reads[i] << "\n+\n" << std::string(reads[i].size(), 'I') << "\n";
}

// Removes the input files as the second pass starts: a later pass can only count from the spill.
struct InputRemover : Varnok::ProgressObserver {
    std::vector<std::string> paths;
    int32_t lastPassNo = 0;
    bool firstPassSplit = false, laterPassSplit = false; // a pass started again: it was split
    void FileStarted(const std::string&) override {}
    void Progress(const std::string&) override {}
    void PassStarted(int32_t passNo, int32_t) override {
        if (passNo == lastPassNo) (passNo == 1 ? firstPassSplit : laterPassSplit) = true;
        lastPassNo = passNo;
        if (passNo == 2)
            for (const std::string& path : paths)
                std::filesystem::remove(path);
    }
};

// Passes after the first count from the spill the first pass wrote, and give the table of one pass: with
// the input files gone, with a first pass that overflows and is counted again in halves (its spill
// dropped and written anew), and with later passes split.
TEST(CounterSpillTest, LaterPassesCountFromTheSpillAndGiveTheTableOfOnePass) {
    CommonCode::TempDirectory dir{std::filesystem::temp_directory_path().string()};
    TestSupport::ReadSimulator sim(33);
    const std::vector<std::vector<std::string>> sets = MixedReadSets(sim);
    std::vector<std::string> allReads;
    for (const auto& reads : sets)
        allReads.insert(allReads.end(), reads.begin(), reads.end());
    const auto writeFiles = [&] {
        std::vector<Varnok::InputFile> files;
        for (size_t f = 0; f < sets.size(); ++f) {
            const bool fastq = f == 1;
            files.push_back(
                {dir.Path() + "mixed" + std::to_string(f) + (fastq ? ".fq" : ".fa"), fastq ? 2 : 1});
            if (fastq)
                WriteFastq(files.back().path, sets[f]);
            else
                TestSupport::WriteFasta(files.back().path, sets[f]);
        }
        return files;
    };
    const std::string runTemp = dir.Path() + "tmp/";
    std::filesystem::create_directory(runTemp);
    struct Case {
        const char* name;
        int32_t minPasses;
        int64_t overflowSlotLimit;
        bool firstSplit, laterSplit;
    } cases[] = {{"three passes", 3, 0, false, false},
                 {"first pass split", 1, 300, true, true},
                 {"later passes split", 3, 250, false, true}};
    const int32_t k = 21;
    for (bool canonical : {true, false})
        for (int32_t minCount : {1, 2}) {
            if (!TestSupport::ModeTakenUnderThreadSanitizer(canonical, minCount)) continue;
            const std::string mode =
                std::string(canonical ? "canonical" : "not canonical") + ", min " + std::to_string(minCount);
            const RunOutcome one = CountFiles(writeFiles(), k, canonical, minCount, 3, runTemp);
            Table expected;
            for (const auto& [mer, c] : TestSupport::CountingHarness::Oracle(allReads, k, canonical))
                if (c.first + c.second >= minCount) expected[mer] = c;
            EXPECT_EQ(one.table, expected) << mode;
            const TestSupport::ExpectedStats stats = TestSupport::ExpectedStats::Of(allReads, k);
            for (const Case& c : cases) {
                const std::string what = std::string(c.name) + ", " + mode;
                Varnok::CountOptions options;
                options.merSize = k;
                options.canonical = canonical;
                options.minCount = minCount;
                options.noThreads = 3;
                options.tempDir = runTemp;
                options.tableSettings = &kTinyTables;
                options.minPasses = c.minPasses;
                options.overflowSlotLimit = c.overflowSlotLimit;
                InputRemover remover;
                for (const Varnok::InputFile& file : writeFiles())
                    remover.paths.push_back(file.path);
                TableSink sink;
                std::vector<Varnok::InputFile> files = writeFiles();
                const Varnok::CountResult result = Varnok::Count(options, files, sink, &remover);
                EXPECT_TRUE(sink.ascending) << what;
                EXPECT_EQ(sink.table, one.table) << what;
                EXPECT_EQ(result.histogram, one.histogram) << what;
                EXPECT_EQ(result.totals.reads, stats.reads) << what;
                EXPECT_EQ(result.totals.tiledMers, stats.tiled) << what;
                EXPECT_EQ(result.totals.validMers, stats.valid) << what;
                EXPECT_EQ(result.totals.nMers, stats.nMers) << what;
                EXPECT_EQ(result.totals.totalMersDropped, one.totals.totalMersDropped) << what;
                EXPECT_GE(result.noOfPasses, std::max(c.minPasses, 2)) << what;
                // A split where the case wants one (a later pass may split as well).
                if (c.firstSplit || c.overflowSlotLimit == 0) {
                    EXPECT_EQ(remover.firstPassSplit, c.firstSplit) << what;
                }
                EXPECT_EQ(remover.laterPassSplit, c.laterSplit) << what;
                EXPECT_FALSE(std::filesystem::exists(files[0].path)) << what << ": the input was not removed";
                EXPECT_TRUE(std::filesystem::is_empty(runTemp)) << what;
            }
        }
}

TEST_F(CounterTest, ConcurrentRunsInOneProcessGiveWhatSeparateRunsGive) {
    // Different k-mer lengths and modes at once: nothing of one run (hash shift, counters, abort state,
    // temporary files) may reach the other.
    const RunOutcome alone17 = CountFiles(files, 17, true, 1, 2, dir.Path());
    const RunOutcome alone25 = CountFiles(files, 25, false, 2, 3, dir.Path());
    const RunOutcome again17 = CountFiles(files, 17, true, 1, 2, dir.Path());
    EXPECT_EQ(again17.table, alone17.table);
    EXPECT_EQ(again17.histogram, alone17.histogram);
    RunOutcome together17, together25;
    std::thread a([&] { together17 = CountFiles(files, 17, true, 1, 2, dir.Path()); });
    std::thread b([&] { together25 = CountFiles(files, 25, false, 2, 3, dir.Path()); });
    a.join();
    b.join();
    EXPECT_EQ(together17.table, alone17.table);
    EXPECT_EQ(together17.histogram, alone17.histogram);
    EXPECT_EQ(together17.totals.validMers, alone17.totals.validMers);
    EXPECT_EQ(together25.table, alone25.table);
    EXPECT_EQ(together25.histogram, alone25.histogram);
    EXPECT_EQ(together25.totals.totalMersDropped, alone25.totals.totalMersDropped);
}

TEST_F(CounterTest, AFailedRunNamesTheFileAndLeavesNoTemporaryFiles) {
    std::vector<Varnok::InputFile> broken = files;
    const std::string bad = dir.Path() + "bad.fq";
    TestSupport::WriteFasta(bad, {"ACGT"});
    broken.insert(broken.begin() + 1, {bad, 2}); // FASTA text read as FASTQ
    const std::string runTemp = dir.Path() + "tmp/";
    std::filesystem::create_directory(runTemp);
    try {
        CountFiles(broken, 19, true, 1, 2, runTemp);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(runTemp));
}

TEST_F(CounterTest, ABudgetTooSmallStopsBeforeCounting) {
    Varnok::CountOptions options;
    options.merSize = 21;
    options.noThreads = 4;
    options.tempDir = dir.Path();
    options.memoryBudget = 10 << 20;
    TableSink sink;
    try {
        Varnok::Count(options, files, sink);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_NE(std::string(e.what()).find("memory budget"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(sink.table.empty());
}

// Feeds a file's bytes into a FIFO on a thread of its own, with SIGPIPE blocked there so that a run that
// stops reading makes the writes fail rather than end the test. Finish releases a writer still waiting for
// a reader by opening the read end itself.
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

// A stream is read once, by the first pass: later passes count it from the spill, and the table is that
// of one pass over files, its format settled from its first character.
TEST_F(CounterTest, StreamIsCountedInPassesFromItsSpill) {
    const RunOutcome one = CountFiles(files, 21, true, 1, 3, dir.Path());
    for (int32_t format : {CommonCode::SeqFiles::formatFromStart, CommonCode::SeqFiles::formatFasta}) {
        std::vector<Varnok::InputFile> streamed = files;
        streamed[1] = {dir.Path() + "stream", format};
        FifoFeeder feeder(streamed[1].path, files[1].path);
        int32_t passes = 0;
        const RunOutcome run = CountFiles(streamed, 21, true, 1, 3, dir.Path(), 3, 0, &passes);
        EXPECT_EQ(run.table, one.table) << format;
        EXPECT_EQ(run.totals.reads, one.totals.reads) << format;
        EXPECT_GE(passes, 3);
    }
}

// A first pass given up after a stream was read cannot read it again: the run stops, naming the stream.
TEST_F(CounterTest, FirstPassGivenUpAfterAStreamStopsNamingIt) {
    std::vector<Varnok::InputFile> streamed = files;
    streamed[0] = {dir.Path() + "stream", CommonCode::SeqFiles::formatFromStart};
    FifoFeeder feeder(streamed[0].path, files[0].path);
    const std::string runTemp = dir.Path() + "tmp/";
    std::filesystem::create_directory(runTemp);
    try {
        CountFiles(streamed, 21, true, 1, 3, runTemp, 1, 400);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(streamed[0].path + ": a stream is read once", 0), 0u)
            << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(runTemp));
}

} // namespace
