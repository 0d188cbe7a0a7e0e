#pragma once
#include <cstdint>
#include <random>
#include <string>

namespace TestSupport {

// FASTQ text of at least `bytes` bytes of reads that all look alike: 150 random bases and qualities each,
// numbered headers. Its start stands for the whole, as an estimate from a file's start expects.
inline std::string UniformFastq(size_t bytes, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string text;
    text.reserve(bytes + 400);
    for (int64_t r = 0; text.size() < bytes; ++r) {
        text += "@read" + std::to_string(r) + "/1\n";
        for (int i = 0; i < 150; ++i)
            text += "ACGT"[rng() & 3];
        text += "\n+\n";
        for (int i = 0; i < 150; ++i)
            text += static_cast<char>('#' + rng() % 40);
        text += '\n';
    }
    return text;
}

} // namespace TestSupport
