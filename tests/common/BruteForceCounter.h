#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// Independent oracle: counts every k-mer of the reads by text, without any of the program's code.
// Key: the stored k-mer as text (the lexically smaller of k-mer and reverse complement when canonical);
// value: (occurrences as stored, occurrences as reverse complement). Windows holding a non-ACGT character
// are skipped; lower case counts as upper case.
class BruteForceCounter {
public:
    using Counts = std::map<std::string, std::pair<int64_t, int64_t>>;

    static Counts Count(const std::vector<std::string>& reads, int k, bool canonical) {
        Counts counts;
        for (const auto& raw : reads) {
            std::string read = raw;
            for (auto& c : read)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (size_t i = 0; i + k <= read.size(); ++i) {
                std::string mer = read.substr(i, k);
                if (mer.find_first_not_of("ACGT") != std::string::npos) continue;
                std::string rc = ReverseComplement(mer);
                if (canonical && rc < mer)
                    counts[rc].second++;
                else
                    counts[mer].first++;
            }
        }
        return counts;
    }

    static std::string ReverseComplement(const std::string& s) {
        std::string r(s.rbegin(), s.rend());
        for (auto& c : r)
            c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
        return r;
    }

    // Packs a k-mer text left-aligned, two bits a base (A=0 C=1 G=2 T=3), written here independently.
    static uint64_t Pack(const std::string& mer) {
        uint64_t v = 0;
        for (char c : mer)
            v = (v << 2) | static_cast<uint64_t>(c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3);
        return mer.size() >= 32 ? v : v << (64 - 2 * mer.size());
    }

    // Packs a long k-mer text (32 to 64 bases) as a long table entry holds it: (high, low), bases 1..32
    // in high and 33..k left-aligned in low.
    static std::pair<uint64_t, uint64_t> PackHalves(const std::string& mer) {
        const std::string rest = mer.size() > 32 ? mer.substr(32) : std::string();
        return {Pack(mer.substr(0, 32)), rest.empty() ? 0 : Pack(rest)};
    }
};

} // namespace TestSupport
