/*
 * Checks what a run settles at its start: the format of each read file, whether the output
 * directory takes new files, and how a memory budget that is too small is worded. Each test fills
 * in a RunSettings or a path by hand and calls static functions of RunPhases on real files in a
 * scratch directory. Trouble arrives as a VarnokError, so several tests also look at its text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "driver/RunPhases.h"
#include "driver/ScratchDirectory.h"
#include "platform/TempDirectory.h"
#include "platform/VarnokError.h"

using Varnok::RunPhases;

namespace {

TEST(RunPhasesTest, EachFileHasItsOwnFormatUnlessOneWasGiven) {
    CommonCode::TempDirectory dir(std::filesystem::temp_directory_path().string());
    const std::string fasta = dir.Path() + "a.fa", fastq = dir.Path() + "b.fq", empty = dir.Path() + "c.fq",
                      other = dir.Path() + "d.txt";
    std::ofstream(fasta) << ">r\nACGT\n";
    std::ofstream(fastq) << "@r\nACGT\n+\nIIII\n";
    std::ofstream(empty) << "";
    std::ofstream(other) << "hello\n";
    Varnok::RunSettings settings;
    settings.readsFNs = {fasta, fastq, empty, other};
    using Varnok::ReadFormat;
    // The first character decides: '>' gives FASTA, '@' gives FASTQ, and an empty file or one
    // starting with 'h' stays unknown without an error. The result follows the order of readsFNs.
    EXPECT_EQ(RunPhases::InputFormats(settings, false),
              (std::vector<ReadFormat>{ReadFormat::fasta, ReadFormat::fastq, ReadFormat::unknown,
                                       ReadFormat::unknown}));
    settings.readsFNs = {fastq, empty};
    settings.fileFormat = ReadFormat::fastq;
    // An empty file has no first character to contradict the given format, so here it takes that
    // format instead of staying unknown.
    EXPECT_EQ(RunPhases::InputFormats(settings, true),
              (std::vector<ReadFormat>{ReadFormat::fastq, ReadFormat::fastq}));
    // A given format holds only for files whose first character agrees with it.
    for (const std::string& contradicting : {fasta, other}) {
        settings.readsFNs = {fastq, contradicting};
        try {
            RunPhases::InputFormats(settings, true);
            // Reached only if nothing was thrown; without it a call that returned normally would
            // pass unnoticed.
            ADD_FAILURE() << contradicting << " is no FASTQ file";
        } catch (const CommonCode::VarnokError& error) {
            // rfind from position 0 can match only at the start, so the message must open with the
            // path of the contradicting file.
            EXPECT_EQ(std::string(error.what()).rfind(contradicting + ": ", 0), 0u) << error.what();
        }
    }
    // Nothing left to read stops the run before counting.
    settings.readsFNs = {empty, other};
    // fileFormat is still FASTQ from above, but false as the second argument makes the files
    // decide, and neither has a known format.
    EXPECT_THROW(RunPhases::InputFormats(settings, false), CommonCode::VarnokError);
    settings.readsFNs = {fastq, empty};

    settings.readsFNs.push_back(dir.Path() + "missing.fq");
    for (bool formatGiven : {false, true}) {
        try {
            RunPhases::InputFormats(settings, formatGiven);
            ADD_FAILURE() << "a missing read file must stop the run";
        } catch (const CommonCode::VarnokError& error) {
            EXPECT_NE(std::string(error.what()).find("missing.fq"), std::string::npos) << error.what();
        }
    }
}

TEST(RunPhasesTest, OutputDirectoryMustAcceptFiles) {
    ScratchDirectory dir;
    EXPECT_NO_THROW(RunPhases::CheckDirectoryWritable(dir / "run_25.cbt"));
    // Whatever the check does to find out, it must leave nothing behind, not even the table file
    // it was asked about.
    EXPECT_TRUE(std::filesystem::is_empty(dir / ""));
    EXPECT_THROW(RunPhases::CheckDirectoryWritable(dir / "no/such/dir/run_25.cbt"), CommonCode::VarnokError);
    // On Linux /proc exists but takes no new files, even from root, so finding the directory is
    // not enough.
    EXPECT_THROW(RunPhases::CheckDirectoryWritable("/proc/run_25.cbt"), CommonCode::VarnokError);
}

// The library says how many bytes the run needs; the driver says it with the options to change.
TEST(RunPhasesTest, BudgetTooSmallIsWordedWithTheOptions) {
    using Reason = CommonCode::BudgetTooSmallError::Reason;
    const struct {
        int32_t noThreads;
        // The need is worded as its whole MiB plus one, so the advice always exceeds it: 52 MiB
        // and 5 bytes gives 53M, exactly 300 MiB gives 301M. The budget is rounded up: 64 MiB and
        // 1 byte reads 65 MiB.
        int64_t budget, needed;
        Reason reason;
        const char* message;
    } cases[] = {
        {1, int64_t{40} << 20, (int64_t{52} << 20) + 5, Reason::threads,
         "memory budget 40 MiB is too small for 1 thread: give -mem 53M or more, or fewer threads"},
        {8, int64_t{40} << 20, int64_t{300} << 20, Reason::threads,
         "memory budget 40 MiB is too small for 8 threads: give -mem 301M or more, or fewer threads"},
        {2, (int64_t{64} << 20) + 1, int64_t{2} << 30, Reason::withoutDisk,
         "the memory budget of 65 MiB is too small to count without temporary files (-noflush): give -mem "
         "2049M or more, or leave -noflush out"},
    };
    for (const auto& c : cases) {
        Varnok::RunSettings settings;
        settings.count.noThreads = c.noThreads;
        settings.count.memoryBudget = c.budget;
        const CommonCode::BudgetTooSmallError error("in bytes", c.reason, c.needed);
        EXPECT_EQ(RunPhases::BudgetMessage(settings, error), c.message);
    }
}

} // namespace
