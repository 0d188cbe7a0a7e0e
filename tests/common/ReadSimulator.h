#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace TestSupport {

// Deterministic generated data for tests: a random genome and reads sampled from it with substitution
// errors, from either strand. No third-party data.
class ReadSimulator {
public:
    explicit ReadSimulator(uint64_t seed) : rng(seed) {}

    std::string RandomBases(size_t length) {
        static const char letters[] = "ACGT";
        std::string s(length, 'A');
        for (auto& c : s) c = letters[rng() & 3];
        return s;
    }

    // count reads of readLength bases from genome, each base substituted with probability errorRate,
    // half of them reverse-complemented.
    std::vector<std::string> Reads(const std::string& genome, size_t count, size_t readLength, double errorRate) {
        std::vector<std::string> reads;
        std::uniform_int_distribution<size_t> start(0, genome.size() - readLength);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        static const char letters[] = "ACGT";
        for (size_t r = 0; r < count; ++r) {
            std::string read = genome.substr(start(rng), readLength);
            for (auto& c : read)
                if (unit(rng) < errorRate) c = letters[rng() & 3];
            if (rng() & 1) read = ReverseComplement(read);
            reads.push_back(std::move(read));
        }
        return reads;
    }

    static std::string ReverseComplement(const std::string& s) {
        std::string r(s.rbegin(), s.rend());
        for (auto& c : r) {
            switch (c) {
            case 'A': c = 'T'; break;
            case 'C': c = 'G'; break;
            case 'G': c = 'C'; break;
            case 'T': c = 'A'; break;
            default: c = 'N';
            }
        }
        return r;
    }

    std::mt19937_64& Rng() { return rng; }

private:
    std::mt19937_64 rng;
};

} // namespace TestSupport
