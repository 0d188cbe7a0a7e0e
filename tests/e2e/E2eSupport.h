#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "common/BruteForceCounter.h"
#include "common/CountTableSupport.h"
#include "common/ReadSimulator.h"

extern char** environ;

namespace E2e {

namespace fs = std::filesystem;

// A fresh directory for one test, removed afterwards.
class WorkDir {
public:
    explicit WorkDir(const std::string& name) {
        path = fs::temp_directory_path() / ("varnok-e2e-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~WorkDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    fs::path path;
};

inline std::string ReadFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::vector<std::string> DirEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// Starts a program with stdout and stderr going to outputFN, and stdin read from stdinFd when it is given;
// returns its pid, or -1 when it could not be started.
inline pid_t Start(const std::vector<std::string>& argv, const std::string& outputFN, int stdinFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFN.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The exit status, or 256 + the signal number when the process was killed by a signal.
inline int Wait(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
}

struct RunResult {
    int status;
    std::string output;
};

inline RunResult Run(const std::vector<std::string>& argv, const std::string& outputFN) {
    pid_t pid = Start(argv, outputFN);
    if (pid < 0) return {-1, "cannot start " + argv[0]};
    int status = Wait(pid);
    return {status, ReadFile(outputFN)};
}

inline RunResult RunVarnok(std::vector<std::string> args, const WorkDir& dir) {
    args.insert(args.begin(), VARNOK_BINARY);
    return Run(args, dir / "console.txt");
}

// Read writers. FASTA sequences are wrapped at 60 characters so that records span several lines.
inline std::string FastqText(const std::vector<std::string>& reads) {
    std::string text;
    for (size_t i = 0; i < reads.size(); ++i)
        text += "@read" + std::to_string(i) + "\n" + reads[i] + "\n+\n" + std::string(reads[i].size(), 'I') +
                "\n";
    return text;
}

inline std::string FastaText(const std::vector<std::string>& reads) {
    std::string text;
    for (size_t i = 0; i < reads.size(); ++i) {
        text += ">read" + std::to_string(i) + " sample\n";
        for (size_t p = 0; p < reads[i].size(); p += 60)
            text += reads[i].substr(p, 60) + "\n";
    }
    return text;
}

inline void WriteText(const std::string& fileName, const std::string& text) {
    std::ofstream(fileName, std::ios::binary) << text;
}

inline void WriteGzip(const std::string& fileName, const std::string& text) {
    gzFile out = gzopen(fileName.c_str(), "wb");
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    gzclose(out);
}

// Reads with substitution errors from a random genome, a few with N bases, lengths varying around length.
inline std::vector<std::string> SimulatedReads(TestSupport::ReadSimulator& sim, const std::string& genome,
                                               size_t count, size_t length) {
    auto reads = sim.Reads(genome, count, length, 0.01);
    for (size_t i = 0; i < reads.size(); ++i) {
        if (i % 7 == 3) reads[i][sim.Rng()() % reads[i].size()] = 'N';
        if (i % 5 == 1) reads[i].resize(reads[i].size() - sim.Rng()() % 40);
    }
    return reads;
}

// An entry of either width: mer the packed k-mer (the high word of a long one), low the low word of a long
// k-mer (0 for short entries).
struct CbtEntry {
    uint64_t mer;
    int32_t first, second;
    uint64_t low = 0;
    bool operator==(const CbtEntry& o) const {
        return mer == o.mer && low == o.low && first == o.first && second == o.second;
    }
};

inline std::ostream& operator<<(std::ostream& out, const CbtEntry& e) {
    return out << std::hex << e.mer << "," << e.low << std::dec << ":" << e.first << "/" << e.second;
}

// The header's k and every entry, in file order.
inline std::vector<CbtEntry> ReadCbt(const std::string& fileName, int32_t& k) {
    std::vector<CbtEntry> entries;
    if (Varnok::CountTableReader(fileName).LongEntries()) {
        for (const Varnok::LongCountTableEntry& e : TestSupport::ReadLongCountTableFile(fileName, &k))
            entries.push_back(
                {e.high, static_cast<int32_t>(e.forward), static_cast<int32_t>(e.reverse), e.low});
        return entries;
    }
    for (const Varnok::CountTableEntry& e : TestSupport::ReadCountTableFile(fileName, &k))
        entries.push_back({e.mer, static_cast<int32_t>(e.forward), static_cast<int32_t>(e.reverse)});
    return entries;
}

// The count table the brute-force counter gives for these reads: every k-mer whose total reaches minCount,
// ascending (A<C<G<T orders the texts as the packed values).
inline std::vector<CbtEntry> ExpectedCbt(const TestSupport::BruteForceCounter::Counts& counts,
                                         int32_t minCount) {
    std::vector<CbtEntry> entries;
    for (const auto& [mer, c] : counts) {
        if (c.first + c.second < minCount) continue;
        if (mer.size() <= 31) {
            entries.push_back({TestSupport::BruteForceCounter::Pack(mer), static_cast<int32_t>(c.first),
                               static_cast<int32_t>(c.second)});
        } else {
            const auto [high, low] = TestSupport::BruteForceCounter::PackHalves(mer);
            entries.push_back({high, static_cast<int32_t>(c.first), static_cast<int32_t>(c.second), low});
        }
    }
    return entries;
}

// The text export for a layout word of the command line, from the brute-force counts.
inline std::string ExpectedText(const TestSupport::BruteForceCounter::Counts& counts, int32_t minCount,
                                const std::string& layout) {
    std::string text;
    for (const auto& [mer, c] : counts) {
        const int64_t total = c.first + c.second;
        if (total < minCount) continue;
        if (layout == "pairs")
            text += mer + "\t" + std::to_string(c.first) + "\t" + std::to_string(c.second) + "\n";
        else if (layout == "summed")
            text += mer + "\t" + std::to_string(total) + "\n";
        else {
            text += '>';
            text += layout == "fapairs" ? std::to_string(c.first) + " " + std::to_string(c.second)
                                        : std::to_string(total);
            text += "\n" + mer + "\n";
        }
    }
    return text;
}

} // namespace E2e
