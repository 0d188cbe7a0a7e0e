#include "e2e/E2eSupport.h"

#include <atomic>
#include <csignal>
#include <functional>
#include <grp.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace E2e;
using TestSupport::BruteForceCounter;

// Writes text to the descriptor open() gives and closes it, on a thread of its own with SIGPIPE blocked:
// a reader that goes away early makes the writes fail (EPIPE) instead of killing the test, and the pending
// signal ends with the thread.
std::thread WriteOnThread(std::function<int()> open, std::string text) {
    return std::thread([open = std::move(open), text = std::move(text)] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const int fd = open();
        if (fd < 0) return;
        for (size_t written = 0; written < text.size();) {
            const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        ::close(fd);
    });
}

// The program with its standard input read from a pipe that this process fills with input, standard
// output and error going to console.txt.
RunResult RunVarnokReading(std::vector<std::string> args, const WorkDir& dir, const std::string& input) {
    args.insert(args.begin(), VARNOK_BINARY);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {-1, "pipe failed"};
    const std::string outputFN = dir / "console.txt";
    const pid_t pid = Start(args, outputFN, pipeFds[0]);
    ::close(pipeFds[0]);
    const int writeEnd = pipeFds[1];
    std::thread writer = WriteOnThread([writeEnd] { return writeEnd; }, input);
    const int status = pid > 0 ? Wait(pid) : -1;
    writer.join();
    return {status, ReadFile(outputFN)};
}

// Fills a FIFO on a thread of its own. Should the program never open the FIFO, Finish opens its read end
// and drains it, so that the writer is released and the test ends rather than hangs.
class FifoWriter {
public:
    FifoWriter(const std::string& path, const std::string& text) : path(path) {
        writer = WriteOnThread(
            [this] {
                const int fd = ::open(this->path.c_str(), O_WRONLY | O_CLOEXEC);
                opened = true;
                return fd;
            },
            text);
    }
    void Finish() {
        if (!opened) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            char buffer[1 << 16];
            // Until the writer has opened, then until it has closed (a read of 0 once it is gone).
            while (fd >= 0 && (!opened || ::read(fd, buffer, sizeof buffer) != 0))
                if (!opened) std::this_thread::yield();
            if (fd >= 0) ::close(fd);
        }
        writer.join();
    }

private:
    std::string path;
    std::atomic<bool> opened{false};
    std::thread writer;
};

// The program run as the unprivileged user nobody (when this process is root, which reads any directory
// whatever its mode), so that a directory of mode 0 cannot be listed.
RunResult RunVarnokAsNobody(std::vector<std::string> args, const WorkDir& dir) {
    args.insert(args.begin(), VARNOK_BINARY);
    const std::string outputFN = dir / "console.txt";
    const pid_t pid = ::fork();
    if (pid < 0) return {-1, "fork failed"};
    if (pid == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(120);
        const int fd = ::open(outputFN.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(121);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(122);
    }
    const int status = Wait(pid);
    return {status, ReadFile(outputFN)};
}

std::vector<std::string> SomeReads(uint64_t seed) {
    TestSupport::ReadSimulator sim(seed);
    return SimulatedReads(sim, sim.RandomBases(4000), 300, 90);
}

std::vector<CbtEntry> Expected(const std::vector<std::string>& reads, int32_t k) {
    return ExpectedCbt(BruteForceCounter::Count(reads, k, true), 1);
}

// A read file named plainly that is not there stops the run before counting, naming the path and the
// cause, also when other files are found; so does a directory that is not there.
TEST(InputFilesTest, PlainNameThatNamesNoFileStopsBeforeCounting) {
    WorkDir dir("missing");
    WriteText(dir / "ok.fq", FastqText(SomeReads(1)));
    struct Case {
        std::vector<std::string> names;
        std::string message;
    };
    const Case cases[] = {
        {{dir / "ok.fq", dir / "typo.fq"}, dir / "typo.fq: No such file or directory"},
        {{dir / "typo.fq", dir / "ok.fq"}, dir / "typo.fq: No such file or directory"},
        {{dir / "ok.fq", dir / "nodir/*.fq"}, dir / "nodir: cannot list the directory: No such file"},
        {{dir / "ok.fq", dir / "typo.fq", "-r"},
         dir / "typo.fq: no file of this name in " + dir.path.string()},
        {{dir / "*.fastq"}, "no read files found: no file matches " + dir / "*.fastq"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{dir / "run"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        args.insert(args.end(), {"-k", "25", "-tmp", dir.path.string()});
        const RunResult result = RunVarnok(args, dir);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("Counting"), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(dir / "run_25.cbt"));
    }
    // A pattern that matches nothing beside files found stays silent.
    const RunResult result =
        RunVarnok({dir / "run", dir / "ok.fq", dir / "*.fastq", "-k", "25", "-tmp", dir.path.string()}, dir);
    EXPECT_EQ(result.status, 0) << result.output;
}

// A directory that cannot be listed stops the run with the cause, at the top and under -r. The run is made
// as the user nobody, since root lists any directory.
TEST(InputFilesTest, UnlistableDirectoryStopsBeforeCounting) {
    WorkDir dir("unlistable");
    ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
    WriteText(dir / "ok.fq", FastqText(SomeReads(2)));
    fs::create_directories(dir.path / "closed" / "inner");
    WriteText(dir / "closed/inner/more.fq", FastqText(SomeReads(3)));
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
    for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
             {dir / "ok.fq", dir / "closed/*.fq"}, {dir / "*.fq", "-r"}, {dir / "closed/*.fq"}}) {
        std::vector<std::string> args{dir / "run"};
        args.insert(args.end(), names.begin(), names.end());
        args.insert(args.end(), {"-k", "25", "-tmp", dir.path.string()});
        const RunResult result = RunVarnokAsNobody(args, dir);
        if (result.status == 120 || result.status == 122)
            GTEST_SKIP() << "cannot run the program as nobody (" << result.status << ")";
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find(dir / "closed: cannot list the directory: Permission denied"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.find("Counting"), std::string::npos) << result.output;
    }
    ::chmod((dir / "closed").c_str(), 0755);
}

// A run that finds no record in any file stops with status 1 and says so, whatever the files held; the
// files of no known format are each named with the reason.
TEST(InputFilesTest, RunWithoutAnyRecordFails) {
    WorkDir dir("norecords");
    std::string randomBytes;
    for (int i = 0; i < 4096; ++i)
        randomBytes += static_cast<char>((i * 2654435761u) >> 13);
    WriteText(dir / "random.bin", randomBytes);
    WriteGzip(dir / "garbage.gz", randomBytes);
    WriteText(dir / "empty.fq", "");
    WriteText(dir / "notes.txt", "these are no reads\n");
    struct Case {
        std::vector<std::string> names;
        std::string warning; // a line the run prints about a file, or empty
    };
    const Case cases[] = {
        {{dir / "random.bin"}, dir / "random.bin: binary data, neither FASTA"},
        {{dir / "garbage.gz"}, dir / "garbage.gz: binary data, neither FASTA"},
        {{dir / "notes.txt"}, dir / "notes.txt: text beginning 'these are no reads', neither FASTA"},
        {{dir / "empty.fq"}, ""},
        {{dir / "empty.fq", dir / "random.bin", dir / "notes.txt"}, dir / "random.bin: binary data"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{dir / "run"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        args.insert(args.end(), {"-k", "25", "-tmp", dir.path.string()});
        const RunResult result = RunVarnok(args, dir);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find("no reads to count: "), std::string::npos) << result.output;
        if (!c.warning.empty()) {
            EXPECT_NE(result.output.find(c.warning), std::string::npos) << result.output;
        }
        EXPECT_FALSE(fs::exists(dir / "run_25.cbt"));
    }
}

// Blank lines and a UTF-8 byte-order mark before the first record are passed over, and so are blank lines
// between FASTQ records: the file is counted as it would be without them, plain and gzipped.
TEST(InputFilesTest, LeadingBlankLinesAndByteOrderMarkAreSkipped) {
    WorkDir dir("leading");
    const std::vector<std::string> reads = SomeReads(4);
    std::string spaced;
    for (const std::string& read : reads)
        spaced += FastqText({read}) + "\n \t\r\n";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"blank.fa", "\n\n" + FastaText(reads)},
        {"bom.fa", "\xEF\xBB\xBF" + FastaText(reads)},
        {"bomblank.fq", "\xEF\xBB\xBF\r\n" + FastqText(reads)},
        {"blank.fq", " \n" + FastqText(reads)},
        {"between.fq", spaced},
    };
    for (const auto& [name, text] : files) {
        for (bool gzip : {false, true}) {
            const std::string path = dir / (gzip ? name + ".gz" : name);
            gzip ? WriteGzip(path, text) : WriteText(path, text);
            const RunResult result =
                RunVarnok({dir / "run", path, "-k", "25", "-tmp", dir.path.string()}, dir);
            ASSERT_EQ(result.status, 0) << path << "\n" << result.output;
            EXPECT_EQ(result.output.find("skipped"), std::string::npos) << result.output;
            int32_t k = 0;
            EXPECT_EQ(ReadCbt(dir / "run_25.cbt", k), Expected(reads, 25)) << path;
        }
    }
}

// A FASTQ line that does not end within what a record may hold (a header line here, then bases, through a
// pipe) stops the run with one line naming the record, and leaves no table.
TEST(InputFilesTest, LineThatNeverEndsStopsTheRun) {
    WorkDir dir("endless");
    const struct {
        const char* start;
        const char* error;
    } cases[] = {
        {"@", "-: record 1: line longer than 8388608 bytes"},
        {"@r1\\nACGT\\n+\\nIIII\\n@r2\\n", "-: record 2: line longer than 8388608 bytes"},
    };
    for (const auto& c : cases) {
        const RunResult result =
            E2e::Run({"/bin/sh", "-c",
                      std::string("(printf '") + c.start + "'; head -c 100000000 /dev/zero | tr '\\0' A) | " +
                          VARNOK_BINARY + " " + dir / "run" + " - -k 25 -mem 100M -tmp " + dir.path.string()},
                     dir / "console.txt");
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find(c.error), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(dir / "run_25.cbt"));
    }
}

// A format given on the command line that a file's first character contradicts stops the run, naming
// the file, rather than counting header and quality text as bases.
TEST(InputFilesTest, GivenFormatContradictedByTheFileStops) {
    WorkDir dir("contradiction");
    WriteText(dir / "reads.fq", FastqText(SomeReads(5)));
    WriteGzip(dir / "reads.fa.gz", FastaText(SomeReads(6)));
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"fasta", dir / "reads.fq", dir / "reads.fq: given as FASTA, but its first record begins with '@'"},
        {"fq", dir / "reads.fa.gz",
         dir / "reads.fa.gz: given as FASTQ, but its first record begins with '>'"},
    };
    for (const auto& [format, path, message] : cases) {
        const RunResult result =
            RunVarnok({dir / "run", path, "-k", "25", "-format", format, "-tmp", dir.path.string()}, dir);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("Counting"), std::string::npos) << result.output;
    }
    // Through standard input the contradiction is found when the stream is read.
    const RunResult piped =
        RunVarnokReading({dir / "run", "-", "-k", "25", "-format", "fasta", "-tmp", dir.path.string()}, dir,
                         FastqText(SomeReads(5)));
    EXPECT_EQ(piped.status, 1) << piped.output;
    EXPECT_NE(piped.output.find("-: given as FASTA, but its first record begins with '@'"), std::string::npos)
        << piped.output;
    EXPECT_FALSE(fs::exists(dir / "run_25.cbt"));
}

// "-" reads standard input, plain or gzipped, FASTA or FASTQ, alone or beside files, on several threads:
// the counts are those of the same reads in a file.
TEST(InputFilesTest, DashReadsStandardInput) {
    WorkDir dir("stdin");
    const std::vector<std::string> reads = SomeReads(7), others = SomeReads(8);
    WriteText(dir / "others.fa", FastaText(others));
    WriteText(dir / "others.fq", FastqText(others));
    std::vector<std::string> both = reads;
    both.insert(both.end(), others.begin(), others.end());
    std::string gzipped;
    WriteGzip(dir / "packed.gz", FastqText(reads));
    gzipped = ReadFile(dir / "packed.gz");
    struct Case {
        std::string input;
        std::vector<std::string> names;
        std::vector<std::string> extra;
        const std::vector<std::string>* expected;
    };
    const Case cases[] = {
        {FastqText(reads), {"-"}, {}, &reads},
        {FastaText(reads), {"-"}, {"-t", "4"}, &reads},
        {gzipped, {"-"}, {"-t", "3"}, &reads},
        {FastqText(reads), {"-", dir / "others.fa"}, {}, &both},
        {FastqText(reads), {dir / "others.fq", "-"}, {"-format", "fastq"}, &both},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{dir / "run"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        args.insert(args.end(), {"-k", "25", "-tmp", dir.path.string()});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult result = RunVarnokReading(args, dir, c.input);
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("Counting -"), std::string::npos) << result.output;
        int32_t k = 0;
        EXPECT_EQ(ReadCbt(dir / "run_25.cbt", k), Expected(*c.expected, 25)) << c.names.front();
    }
    // Standard input redirected from a file is that file, read anew.
    const RunResult fromFile = E2e::Run({"/bin/sh", "-c",
                                         std::string(VARNOK_BINARY) + " " + dir / "run" + " - -k 25 -tmp " +
                                             dir.path.string() + " < " + dir / "others.fa"},
                                        dir / "console.txt");
    ASSERT_EQ(fromFile.status, 0) << fromFile.output;
    int32_t k = 0;
    EXPECT_EQ(ReadCbt(dir / "run_25.cbt", k), Expected(others, 25));
}

// A FIFO named on the command line is read as a stream (its format and gzip from its first bytes); one
// that a pattern matches is not taken; a character device named is read too.
TEST(InputFilesTest, NamedFifoIsReadAsAStream) {
    WorkDir dir("fifo");
    const std::vector<std::string> reads = SomeReads(9);
    WriteGzip(dir / "packed.gz", FastaText(reads));
    const std::string gzipped = ReadFile(dir / "packed.gz");
    WriteText(dir / "reads.fq", FastqText(reads));
    for (const std::string& text : {FastqText(reads), gzipped}) {
        ASSERT_EQ(::mkfifo((dir / "stream.fq").c_str(), 0600), 0);
        FifoWriter writer(dir / "stream.fq", text);
        const RunResult result = RunVarnok(
            {dir / "run", dir / "stream.fq", "-k", "25", "-t", "2", "-tmp", dir.path.string()}, dir);
        writer.Finish();
        ASSERT_EQ(result.status, 0) << result.output;
        int32_t k = 0;
        EXPECT_EQ(ReadCbt(dir / "run_25.cbt", k), Expected(reads, 25));
        fs::remove(dir / "stream.fq");
    }
    // Matched by a pattern, the FIFO is passed over (no writer: opening it would wait for ever).
    ASSERT_EQ(::mkfifo((dir / "idle.fq").c_str(), 0600), 0);
    const RunResult matched =
        RunVarnok({dir / "run", dir / "*.fq", "-k", "25", "-tmp", dir.path.string()}, dir);
    ASSERT_EQ(matched.status, 0) << matched.output;
    EXPECT_EQ(matched.output.find("idle.fq"), std::string::npos) << matched.output;
    int32_t k = 0;
    EXPECT_EQ(ReadCbt(dir / "run_25.cbt", k), Expected(reads, 25));
    // A character device: /dev/null is read, and holds no reads.
    const RunResult device =
        RunVarnok({dir / "run", "/dev/null", "-k", "25", "-tmp", dir.path.string()}, dir);
    EXPECT_EQ(device.status, 1) << device.output;
    EXPECT_NE(device.output.find("no reads to count: /dev/null"), std::string::npos) << device.output;
}

// -literal: a name holding '*' or '?' names only its own file. Without it, r?.fq is a pattern that also
// takes r1.fq (so that runs over parts of a file list, such as the sharded workflow's, count r1.fq twice).
TEST(InputFilesTest, LiteralNamesCountEachFileOnce) {
    WorkDir dir("literal");
    TestSupport::ReadSimulator sim(17);
    const std::string genome = sim.RandomBases(3000);
    const auto first = SimulatedReads(sim, genome, 100, 100), second = SimulatedReads(sim, genome, 80, 100);
    WriteText(dir / "r1.fq", FastqText(first));
    WriteText(dir / "r?.fq", FastqText(second));
    auto both = first;
    both.insert(both.end(), second.begin(), second.end());
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> reads;
    };
    const Case cases[] = {
        {{dir / "r?.fq"}, second},
        {{dir / "r1.fq", dir / "r?.fq"}, both},
        {{dir / "r*.fq"}, {}}, // names no file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.back());
        std::vector<std::string> args{dir / "run"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        args.insert(args.end(), {"-literal", "-k", "25", "-tmp", dir.path.string()});
        const RunResult result = RunVarnok(args, dir);
        if (c.reads.empty()) {
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.output.find(dir / "r*.fq: No such file or directory"), std::string::npos)
                << result.output;
            continue;
        }
        ASSERT_EQ(result.status, 0) << result.output;
        int32_t k = 0;
        EXPECT_EQ(ReadCbt(dir / "run_25.cbt", k), Expected(c.reads, 25));
    }
}

} // namespace
