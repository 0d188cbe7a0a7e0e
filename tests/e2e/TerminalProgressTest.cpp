// The progress of a run as a person sees it: the real program in a terminal (a detached tmux pane of a fixed
// size), its screen captured while it counts and after it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/UniformFastq.h"
#include "e2e/E2eSupport.h"

namespace {

using E2e::Lines;
using E2e::WorkDir;

// A tmux server of this test's own (its own socket), so that no other session is touched; killed at the end.
class TmuxPane {
public:
    TmuxPane(const WorkDir& dir, const std::string& command) : dir(dir) {
        socket = "varnok-e2e-" + std::to_string(::getpid());
        E2e::WriteText(dir / "run.sh", command + "\n");
        started = Tmux({"new-session", "-d", "-s", "run", "-x", "120", "-y", "20", "sh " + (dir / "run.sh")})
                      .status == 0;
    }
    ~TmuxPane() { Tmux({"kill-server"}); }
    bool Started() const { return started; }
    // The visible screen, a line wrapped at the pane's width joined again (-J: a long path makes a line
    // wider than the pane), trailing blanks and empty lines left out.
    std::vector<std::string> Screen() {
        std::vector<std::string> lines = Lines(Tmux({"capture-pane", "-p", "-J", "-t", "run"}).output);
        for (std::string& line : lines)
            line.erase(line.find_last_not_of(' ') + 1);
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        return lines;
    }

private:
    E2e::RunResult Tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-L", socket});
        return E2e::Run(args, dir / "tmux.txt");
    }
    const WorkDir& dir;
    std::string socket;
    bool started = false;
};

// The status line is the only one with " | " between its parts.
bool IsStatusLine(const std::string& line) {
    return line.find(" | ") != std::string::npos;
}

// ThreadSanitizer slows the counting down about tenfold: a tenth of the reads then takes as long.
#if defined(__SANITIZE_THREAD__)
constexpr size_t readFileBytes = size_t{9} << 20;
#else
constexpr size_t readFileBytes = size_t{90} << 20;
#endif

std::vector<std::string> WithoutTimes(std::vector<std::string> lines) {
    static const std::regex time("^Total time: [0-9.]+ s$");
    for (std::string& line : lines)
        line = std::regex_replace(line, time, "Total time: T s");
    return lines;
}

TEST(TerminalProgressTest, StatusLineRedrawnInPlaceThenTheUsualLines) {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    WorkDir dir("terminal");
    // About 3 s of counting on one thread: long enough for a few redraws, short enough for a small machine.
    for (const char* name : {"reads_1.fq", "reads_2.fq"})
        E2e::WriteText(dir / name, TestSupport::UniformFastq(readFileBytes, name[6]));
    const std::string run = std::string(VARNOK_BINARY) + " out reads_1.fq reads_2.fq -k 25 -t 1 -mem 1G";

    // Into a file: the usual lines, as before there was a status line, and no terminal control at all.
    const E2e::RunResult logged =
        E2e::Run({"sh", "-c", "cd " + dir.path.string() + " && " + run}, dir / "log.txt");
    ASSERT_EQ(logged.status, 0) << logged.output;
    EXPECT_EQ(logged.output.find_first_of("\r\033"), std::string::npos);
    // A run slower than a minute logs a progress line a minute, which on a terminal the status line stands
    // for: the terminal's lines are the others.
    std::vector<std::string> usual = WithoutTimes(Lines(logged.output));
    std::erase_if(usual, [](const std::string& line) { return line.rfind("Progress: ", 0) == 0; });
    const std::vector<std::string> lastLines(usual.end() - std::min<size_t>(usual.size(), 3), usual.end());
    EXPECT_TRUE(std::find(usual.begin(), usual.end(), "Counting " + (dir / "reads_1.fq")) != usual.end());
    EXPECT_TRUE(std::find(usual.begin(), usual.end(), "Counting " + (dir / "reads_2.fq")) != usual.end());
    ASSERT_EQ(lastLines.size(), 3u);
    EXPECT_EQ(lastLines[0], "Writing the statistics to out_25_stats.txt");
    EXPECT_EQ(lastLines[1].rfind("counted in ", 0), 0u) << lastLines[1];
    EXPECT_EQ(lastLines[2], "Total time: T s");
    std::filesystem::remove(dir / "out_25.cbt");
    std::filesystem::remove(dir / "out_25_stats.txt");

    TmuxPane pane(dir, "cd " + dir.path.string() + " && " + run + "; echo exit $?; sleep 600");
    ASSERT_TRUE(pane.Started()) << E2e::ReadFile(dir / "tmux.txt");
    std::vector<std::vector<std::string>> screens;
    std::set<std::string> statusTexts;
    for (int i = 0; i < 1200; ++i) { // up to 5 minutes on a loaded machine
        std::vector<std::string> screen = pane.Screen();
        screens.push_back(screen);
        for (const std::string& line : screen)
            if (IsStatusLine(line)) statusTexts.insert(line);
        if (!screen.empty() && screen.back().rfind("exit ", 0) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }

    // The final screen: the usual lines, once each, nothing left of the status line, no stray characters.
    const std::vector<std::string> final = screens.back();
    ASSERT_FALSE(final.empty());
    ASSERT_EQ(final.back(), "exit 0") << "the run did not end in time or failed";
    EXPECT_EQ(WithoutTimes({final.begin(), final.end() - 1}), usual);
    for (const std::string& line : final)
        for (const char c : line)
            EXPECT_TRUE(c >= ' ' && c <= '~') << "stray character in: " << line;

    // While it ran: at most one status line, always the last line on the screen, below the usual lines so
    // far (none of them twice); and it changed as the run went on.
    int withStatus = 0;
    for (const std::vector<std::string>& screen : screens) {
        std::vector<std::string> others;
        for (size_t l = 0; l < screen.size(); ++l) {
            if (IsStatusLine(screen[l])) {
                ++withStatus;
                EXPECT_EQ(l, screen.size() - 1) << "the status line is not the last line";
                EXPECT_LE(screen[l].size(), 119u);
                EXPECT_NE(screen[l].find("memory "), std::string::npos) << screen[l];
            } else {
                others.push_back(screen[l]);
            }
        }
        if (!others.empty() && others.back().rfind("exit ", 0) == 0) others.pop_back();
        others = WithoutTimes(others);
        ASSERT_LE(others.size(), usual.size());
        EXPECT_TRUE(std::equal(others.begin(), others.end(), usual.begin())) << "screen " << others.size();
    }
    EXPECT_GE(withStatus, 2) << "the status line was seen in fewer than two captures";
    ASSERT_GE(statusTexts.size(), 2u) << "the status line never changed";
    bool sawCounting = false;
    for (const std::string& text : statusTexts)
        sawCounting =
            sawCounting || std::regex_search(text, std::regex("binning file [12] of 2 \\| .* reads, .*bp \\|.*[0-9]+% read|"
                                                              "counting bins: [0-9]+ of [0-9]+ bins \\| .* reads, .*bp"));
    EXPECT_TRUE(sawCounting) << *statusTexts.begin();
}

} // namespace
