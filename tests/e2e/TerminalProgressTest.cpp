// The progress of a run as a person sees it: the real program in a terminal (a detached tmux pane of a fixed
// size), its screen captured while it counts and after it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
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

// Hand-written matching instead of <regex>, whose libstdc++ templates draw -Wmaybe-uninitialized warnings in
// the sanitizer builds.
bool AllOf(std::string_view text, std::string_view characters) {
    return !text.empty() && text.find_first_not_of(characters) == std::string_view::npos;
}

// "Total time: <seconds> s" becomes "Total time: T s", and the peak memory, which differs from run to run,
// "Peak memory: P".
std::vector<std::string> WithoutTimes(std::vector<std::string> lines) {
    const std::string_view lead = "Total time: ", unit = " s", peak = "Peak memory: ";
    for (std::string& line : lines) {
        const std::string_view view = line;
        if (view.starts_with(peak)) line = "Peak memory: P";
        if (view.size() > lead.size() + unit.size() && view.starts_with(lead) && view.ends_with(unit) &&
            AllOf(view.substr(lead.size(), view.size() - lead.size() - unit.size()), "0123456789."))
            line = "Total time: T s";
    }
    return lines;
}

// Finds each part in turn, each after the one before (the parts of a pattern "a.*b.*c"); npos when one is
// missing, else where the last part ends.
size_t FindInTurn(std::string_view text, size_t from, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) {
        const size_t at = text.find(part, from);
        if (at == std::string_view::npos) return at;
        from = at + part.size();
    }
    return from;
}

// The status of a counting phase: "binning file F of 2 | ... reads, ...bp |...P% read" (F 1 or 2, P a
// number) or "counting bins: N of M bins | ... reads, ...bp".
bool ShowsCounting(std::string_view text) {
    for (const char* file : {"binning file 1 of 2 | ", "binning file 2 of 2 | "}) {
        size_t from = FindInTurn(text, 0, {file, " reads, ", "bp |"});
        while (from != std::string_view::npos) {
            const size_t percent = text.find("% read", from);
            if (percent == std::string_view::npos) break;
            if (percent > from && text[percent - 1] >= '0' && text[percent - 1] <= '9') return true;
            from = percent + 1;
        }
    }
    for (size_t at = text.find("counting bins: "); at != std::string_view::npos;
         at = text.find("counting bins: ", at + 1)) {
        const std::string_view rest = text.substr(at + std::string_view("counting bins: ").size());
        const size_t of = rest.find(" of "), bins = rest.find(" bins | ");
        if (of == std::string_view::npos || bins == std::string_view::npos || bins < of) continue;
        if (AllOf(rest.substr(0, of), "0123456789") &&
            AllOf(rest.substr(of + 4, bins - of - 4), "0123456789") &&
            FindInTurn(rest, bins, {" reads, ", "bp"}) != std::string_view::npos)
            return true;
    }
    return false;
}

TEST(TerminalProgressTest, StatusMatchingTellsCountingPhasesFromOthers) {
    struct Case {
        const char* text;
        bool counting;
    };
    const Case cases[] = {
        {"binning file 2 of 2 | 388k reads, 58.1 Mbp | 58.0 Mbp/s | 66% read | 0:04 left", true},
        {"binning file 1 of 2 | 3 reads, 1 kbp | 0% read", true},
        {"counting bins: 12 of 64 bins | 388k reads, 58.1 Mbp | memory 0.20 of 1.0 GiB", true},
        {"binning file 3 of 2 | 388k reads, 58.1 Mbp | 66% read", false},
        {"binning file 1 of 2 | 388k reads, 58.1 Mbp | % read", false},
        {"binning file 1 of 2 | 388k reads, 58.1 Mbp", false},
        {"counting bins: x of 64 bins | 388k reads, 58.1 Mbp", false},
        {"counting bins: 12 of 64 bins | 388k reads", false},
        {"sampling the input | 0 reads, 0 bp", false},
        {"writing the table: 3 of 9 buckets | 388k reads, 58.1 Mbp", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShowsCounting(c.text), c.counting) << c.text;
    EXPECT_EQ(WithoutTimes({"Total time: 0.057 s", "Total time: s", "Total time: 1x s", "x",
                            "Peak memory: 7 MiB (budget 1.0 GiB)"}),
              (std::vector<std::string>{"Total time: T s", "Total time: s", "Total time: 1x s", "x",
                                        "Peak memory: P"}));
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
    const std::vector<std::string> lastLines(usual.end() - std::min<size_t>(usual.size(), 6), usual.end());
    EXPECT_TRUE(std::find(usual.begin(), usual.end(), "Counting " + (dir / "reads_1.fq")) != usual.end());
    EXPECT_TRUE(std::find(usual.begin(), usual.end(), "Counting " + (dir / "reads_2.fq")) != usual.end());
    ASSERT_EQ(lastLines.size(), 6u);
    EXPECT_EQ(lastLines[0], "Writing the statistics to out_25_stats.txt");
    EXPECT_EQ(lastLines[1].rfind("Distinct k-mers written: ", 0), 0u) << lastLines[1];
    EXPECT_EQ(lastLines[2].rfind("Total k-mers: ", 0), 0u) << lastLines[2];
    EXPECT_EQ(lastLines[3].rfind("Table: out_25.cbt (", 0), 0u) << lastLines[3];
    EXPECT_EQ(lastLines[4], "Peak memory: P");
    EXPECT_EQ(lastLines[5], "Total time: T s");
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
        sawCounting = sawCounting || ShowsCounting(text);
    EXPECT_TRUE(sawCounting) << *statusTexts.begin();
}

} // namespace
