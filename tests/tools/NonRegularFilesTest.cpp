#include "tools/ToolsTestSupport.h"

#include <sys/stat.h>

namespace {

using namespace ToolsTest;

const Table kSmall = {{"ACGA", {3, 2}}, {"ACGT", {1, 0}}, {"CCCA", {4, 4}}};

// A descriptor closed when the test ends.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Runs varnok-tools with standard output on stdoutFN and standard error on the console file.
E2e::RunResult RunWithStdout(std::vector<std::string> args, const std::string& stdoutFN, const WorkDir& dir) {
    args.insert(args.begin(), VARNOK_TOOLS_BINARY);
    const std::string consoleFN = dir / "console.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFN.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, consoleFN.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {-1, "cannot start"};
    const int status = E2e::Wait(pid);
    return {status, E2e::ReadFile(consoleFN)};
}

// Runs varnok-tools with standard input reading text from a pipe, which holds it whole.
E2e::RunResult RunWithStdin(std::vector<std::string> args, const std::string& text, const WorkDir& dir) {
    int ends[2];
    if (::pipe(ends) != 0) return {-1, "no pipe"};
    const bool written = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(ends[1]);
    args.insert(args.begin(), VARNOK_TOOLS_BINARY);
    const std::string consoleFN = dir / "console.txt";
    const pid_t pid = written ? E2e::Start(args, consoleFN, ends[0]) : -1;
    ::close(ends[0]);
    if (pid <= 0) return {-1, "cannot start"};
    const int status = E2e::Wait(pid);
    return {status, E2e::ReadFile(consoleFN)};
}

// -reads from a stream (standard input through /dev/stdin, a pipe) reads it once: its format is settled from
// the first record as it is read.
TEST(NonRegularFilesTest, ReadsFromAStreamAreQueried) {
    WorkDir dir("special-stream");
    WriteTable(dir / "t.cbt", 4, kSmall);
    const E2e::RunResult fasta =
        RunWithStdin({"query", dir / "t.cbt", "-reads", "/dev/stdin"}, ">r\nACGAT\n", dir);
    EXPECT_EQ(fasta.status, 0);
    EXPECT_EQ(fasta.output, "ACGA\t3\t2\t5\nCGAT\t0\t0\t0\n");
    const E2e::RunResult fastq =
        RunWithStdin({"query", dir / "t.cbt", "-reads", "/dev/stdin"}, "@r\nTCGT\n+\nIIII\n", dir);
    EXPECT_EQ(fastq.status, 0);
    EXPECT_EQ(fastq.output, "TCGT\t3\t2\t5\n");
}

// A table OUT that is a FIFO, or a link to one, would be replaced with a plain file by the rename into
// place: the verb stops before any work, naming it, and leaves it as it was.
TEST(NonRegularFilesTest, TableOutputThatIsNotARegularFileStopsAndStays) {
    WorkDir dir("special-out");
    WriteTable(dir / "t.cbt", 4, kSmall);
    ASSERT_EQ(::mkfifo((dir / "fifo.cbt").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo.cbt", dir.path / "link.cbt");
    const std::string cause =
        ": is not a regular file (a device, FIFO, socket or a descriptor's name), which "
        "the table renamed into place would replace\n";
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"union", dir / "fifo.cbt", dir / "t.cbt"}, dir / "fifo.cbt"},
        {{"union", dir / "link.cbt", dir / "t.cbt"}, dir / "link.cbt"},
        {{"filter", dir / "fifo.cbt", dir / "t.cbt", "-min", "1"}, dir / "fifo.cbt"},
        {{"cat-tables", dir / "link.cbt", dir / "t.cbt"}, dir / "link.cbt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.output);
        const E2e::RunResult result = RunTools(c.args, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, c.output + cause);
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "fifo.cbt")));
        EXPECT_TRUE(fs::is_symlink(dir / "link.cbt"));
        EXPECT_EQ(Leftovers(dir), (std::vector<std::string>{"fifo.cbt", "link.cbt", "t.cbt"}));
    }
}

// Text for a -o that is a FIFO, or a link to one, is written into it, as the counter writes its text export
// there; the FIFO stays.
TEST(NonRegularFilesTest, TextOutputToAFifoIsWrittenIntoIt) {
    WorkDir dir("special-text");
    WriteTable(dir / "t.cbt", 4, kSmall);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir.path / "link.txt");
    // Held open for reading (and writing, so that neither opening waits): the program's text, smaller than
    // the pipe's buffer, waits in it.
    Fd reader{::open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK)};
    ASSERT_GE(reader.fd, 0);
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"dump", dir / "t.cbt", "-tf", "summed", "-o", dir / "fifo"}, "ACGA\t5\nACGT\t1\nCCCA\t8\n"},
        {{"histo", dir / "t.cbt", "-o", dir / "link.txt"}, "1\t1\n5\t1\n8\t1\n10001\t0\n"},
        {{"query", dir / "t.cbt", "TCGT", "-o", dir / "fifo"}, "TCGT\t3\t2\t5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const E2e::RunResult result = RunTools(c.args, dir);
        EXPECT_EQ(result.status, 0) << result.output;
        char buffer[4096];
        const ssize_t n = ::read(reader.fd, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), c.text);
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "fifo")));
        EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
        EXPECT_EQ(Leftovers(dir), (std::vector<std::string>{"fifo", "link.txt", "t.cbt"}));
    }
}

// An output named by a link to a file replaces the file (given --force) and keeps the link, as a shell's
// redirection does.
TEST(NonRegularFilesTest, OutputNamedByALinkReplacesTheFileItLeadsTo) {
    WorkDir dir("special-link");
    WriteTable(dir / "t.cbt", 4, kSmall);
    fs::create_directories(dir.path / "real");
    E2e::WriteText(dir / "real/u.cbt", "earlier");
    E2e::WriteText(dir / "real/t.txt", "earlier");
    fs::create_symlink(dir / "real/u.cbt", dir.path / "u.cbt");
    fs::create_symlink("real/t.txt", dir.path / "t.txt");
    ASSERT_EQ(RunTools({"union", dir / "u.cbt", dir / "t.cbt", "--force"}, dir).status, 0);
    ASSERT_EQ(RunTools({"dump", dir / "t.cbt", "-tf", "summed", "-o", dir / "t.txt", "--force"}, dir).status,
              0);
    EXPECT_TRUE(fs::is_symlink(dir / "u.cbt"));
    EXPECT_TRUE(fs::is_symlink(dir / "t.txt"));
    EXPECT_EQ(ReadTable(dir / "real/u.cbt"), kSmall);
    EXPECT_EQ(E2e::ReadFile(dir / "real/t.txt"), "ACGA\t5\nACGT\t1\nCCCA\t8\n");
    EXPECT_EQ(E2e::DirEntries(dir.path / "real").size(), 2u);
}

// A table that is a FIFO cannot be read by position: with a writer it would read as empty, without one the
// opening would wait for ever. It is refused by name, as a directory is.
TEST(NonRegularFilesTest, TableThatIsNotARegularFileIsRefused) {
    WorkDir dir("special-in");
    WriteTable(dir / "t.cbt", 4, kSmall);
    ASSERT_EQ(::mkfifo((dir / "fifo.cbt").c_str(), 0600), 0);
    // Held open for writing, with a table in it, so that no opening waits whatever the program does.
    Fd writer{::open((dir / "fifo.cbt").c_str(), O_RDWR | O_NONBLOCK)};
    ASSERT_GE(writer.fd, 0);
    const std::string bytes = E2e::ReadFile(dir / "t.cbt");
    ASSERT_EQ(::write(writer.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    fs::create_directories(dir.path / "dir.cbt");
    const std::string fifoCause =
        ": is not a regular file (a FIFO, device or socket): a count table is read by position; save it to "
        "a file\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"info", dir / "fifo.cbt"}, dir / "fifo.cbt" + fifoCause},
        {{"union", dir / "out.cbt", dir / "t.cbt", dir / "fifo.cbt"}, dir / "fifo.cbt" + fifoCause},
        {{"query", dir / "fifo.cbt", "ACGA"}, dir / "fifo.cbt" + fifoCause},
        {{"dump", dir / "dir.cbt"}, dir / "dir.cbt" + ": is a directory, not a count table\n"},
        {{"query", dir / "dir.cbt", "ACGA"}, dir / "dir.cbt" + ": is a directory, not a count table\n"},
        {{"union", dir / "dir.cbt", dir / "t.cbt"}, dir / "dir.cbt" + ": names a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.message);
        const E2e::RunResult result = RunTools(c.args, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, c.message);
        EXPECT_EQ(Leftovers(dir), (std::vector<std::string>{"dir.cbt", "fifo.cbt", "t.cbt"}));
    }
}

// Text that cannot be written to standard output (a full device) is a failure, whatever prints it.
TEST(NonRegularFilesTest, StandardOutputThatCannotBeWrittenFails) {
    WorkDir dir("special-full");
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    WriteTable(dir / "t.cbt", 4, kSmall);
    const std::vector<std::vector<std::string>> cases = {
        {"info", dir / "t.cbt"},
        {"--help"},
        {"--version"},
        {"union", "--help"},
        {"dump", dir / "t.cbt"},
        {"histo", dir / "t.cbt"},
        {"query", dir / "t.cbt", "ACGA"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0]);
        const E2e::RunResult result = RunWithStdout(args, "/dev/full", dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find("standard output"), std::string::npos) << result.output;
    }
}

} // namespace
