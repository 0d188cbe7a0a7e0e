/*
 * Exercises two checks made before counting: which format each read file has, and whether the
 * output directory takes new files. The first test writes small files that differ in their first
 * character, then compares the formats returned, one per file in the order given, or the error
 * thrown. The second passes output paths and expects either silence or a VarnokError.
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
    // The temporary streams close at the end of their statements, so the text is written out
    // before InputFormats reads it.
    std::ofstream(fasta) << ">r\nACGT\n";
    std::ofstream(fastq) << "@r\nACGT\n+\nIIII\n";
    std::ofstream(empty) << "";
    std::ofstream(other) << "hello\n";
    Varnok::RunSettings settings;
    settings.readsFNs = {fasta, fastq, empty, other};
    // A leading '>' gives 1 and '@' gives 2; the empty file and the plain text give 0 without
    // stopping the run, since readable files remain.
    EXPECT_EQ(RunPhases::InputFormats(settings, false), (std::vector<int32_t>{1, 2, 0, 0}));
    settings.readsFNs = {fastq, empty};
    settings.fileFormat = 2;
    // The empty file has no first character to disagree, so it takes the given 2.
    EXPECT_EQ(RunPhases::InputFormats(settings, true), (std::vector<int32_t>{2, 2}));
    // A given format holds only for files whose first character agrees with it.
    for (const std::string& contradicting : {fasta, other}) {
        settings.readsFNs = {fastq, contradicting};
        try {
            RunPhases::InputFormats(settings, true);
            ADD_FAILURE() << contradicting << " is no FASTQ file";
        } catch (const CommonCode::VarnokError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(contradicting + ": ", 0), 0u) << error.what();
        }
    }
    // Nothing left to read stops the run before counting.
    settings.readsFNs = {empty, other};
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
    // The check must leave no trial file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir / ""));
    EXPECT_THROW(RunPhases::CheckDirectoryWritable(dir / "no/such/dir/run_25.cbt"), CommonCode::VarnokError);
    // /proc exists but refuses new files even to root, unlike the missing directory above.
    EXPECT_THROW(RunPhases::CheckDirectoryWritable("/proc/run_25.cbt"), CommonCode::VarnokError);
}

} // namespace
