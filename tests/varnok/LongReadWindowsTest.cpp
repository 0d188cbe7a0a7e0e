// Reads longer than a batch go through the binning threads in windows overlapping by k-1 bases, spread
// over all threads: through the library with batches of a few dozen bases, the table, histogram and
// statistics are those of counting every read whole (brute-force count), for FASTA with lines of several
// widths and for FASTQ, at k = 1 and k = 31, with Ns and lower case on and around the window ends, on one
// and on several threads, with bins spilled and counted in slices.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/EngineRun.h"
#include "common/ReadSimulator.h"
#include "platform/TempDirectory.h"

namespace {

// Reads of up to a few thousand bases with Ns and lower-case runs at and next to the ends of the windows
// a batch of batchBases cuts (window w starts at w * (batchBases - k + 1)), among short and empty reads.
std::vector<std::string> LongReads(TestSupport::ReadSimulator& sim, int32_t batchBases, int32_t k) {
    const std::string genome = sim.RandomBases(6000);
    std::vector<std::string> reads;
    const size_t step = static_cast<size_t>(batchBases - k + 1);
    const size_t lengths[] = {4000, 0, 1, 30, 31, 32, 3 * static_cast<size_t>(batchBases), 777, 2500};
    size_t r = 0;
    for (size_t length : lengths) {
        std::string read = genome.substr((r * 331) % 2000, length);
        for (size_t end = step; end < read.size(); end += step) {
            const size_t spot = end + (r % 5) - 2; // around the window end
            if (spot < read.size()) read[spot] = 'N';
        }
        if (read.size() > 3) read[read.size() - 2] = 'N';
        if (read.size() > 100)
            for (size_t i = 40; i < 90; ++i)
                read[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(read[i])));
        reads.push_back(read);
        ++r;
    }
    for (int i = 0; i < 40; ++i) // repeats, so that counts go past one
        reads.push_back(genome.substr(static_cast<size_t>(100 + 37 * i), 150));
    return reads;
}

TEST(LongReadWindowsConcurrent, WindowsOfReadsLongerThanABatchCountAsTheWholeReads) {
    CommonCode::TempDirectory dir{std::filesystem::temp_directory_path().string()};
    TestSupport::ReadSimulator sim(41);
    struct Case {
        int32_t k, batchBases;
    } cases[] = {{1, 2}, {1, 37}, {31, 31}, {31, 45}, {31, 200}, {17, 64}};
    for (const Case& c : cases) {
        std::vector<std::string> all;
        std::vector<Varnok::InputFile> files;
        int32_t f = 0;
        for (size_t width : {size_t{60}, size_t{7}, size_t{100000}}) {
            const std::vector<std::string> reads = LongReads(sim, c.batchBases, c.k);
            files.push_back({dir.Path() + "long" + std::to_string(f++) + ".fa", Varnok::ReadFormat::fasta});
            TestSupport::WriteFasta(files.back().path, reads, width);
            all.insert(all.end(), reads.begin(), reads.end());
        }
        const std::vector<std::string> fastqReads = LongReads(sim, c.batchBases, c.k);
        files.push_back({dir.Path() + "long.fq", Varnok::ReadFormat::fastq});
        TestSupport::WriteFastq(files.back().path, fastqReads);
        all.insert(all.end(), fastqReads.begin(), fastqReads.end());
        for (bool canonical : {true, false}) {
            const TestSupport::Expected expected = TestSupport::BruteForceRun(all, c.k, canonical, 1);
            for (auto [noThreads, knobs] : {std::pair{1, &TestSupport::kPlanned}, {4, &TestSupport::kSpilled},
                                            {3, &TestSupport::kSliced}}) {
                const std::string what = "k " + std::to_string(c.k) + ", batch " + std::to_string(c.batchBases) +
                                         ", threads " + std::to_string(noThreads) + ", " + knobs->name +
                                         (canonical ? ", canonical" : "");
                const Varnok::CountOptions options =
                    TestSupport::Options(c.k, canonical, 1, noThreads, dir.Path());
                TestSupport::Knobs windowed = *knobs;
                windowed.batchBases = c.batchBases;
                // The Ns around every window end leave too few k-mers to be sure of a spill.
                TestSupport::ExpectRun(TestSupport::CountWith(options, files, windowed, noThreads == 4),
                                       expected, what);
            }
        }
    }
}

} // namespace
