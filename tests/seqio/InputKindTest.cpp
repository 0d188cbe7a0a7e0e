/*
 * Checks how the start of an input decides what it is: gzip or not from the first bytes, then how
 * much noise to skip, then FASTA or FASTQ from the first character left. Compression and InputKind
 * are called directly on short strings. FdTextReader is then tested for hiding the noise whichever
 * way it is read, and SeqFiles::SettleFormat for weighing the character found against the format
 * the caller gave.
 */
#include "seqio/InputKind.h"

#include <gtest/gtest.h>
#include <string>

#include "platform/VarnokError.h"
#include "seqio/Compression.h"
#include "seqio/FdTextReader.h"
#include "seqio/SeqFiles.h"
#include "seqio/SeqTestFiles.h"

using CommonCode::FdTextReader;
using CommonCode::InputKind;
using CommonCode::SeqFiles;

namespace {

TEST(InputKindTest, GzipFromTheMagicBytes) {
    using CommonCode::Compression;
    using CommonCode::CompressionKind;
    // The first string is built with its length because it holds a zero byte, where a plain
    // literal would end. Both bytes are needed, in this order: one alone or the two swapped is not
    // gzip.
    const std::pair<std::string, CompressionKind> cases[] = {
        {std::string("\x1f\x8b\x08\x00", 4), CompressionKind::gzip},
        {"\x1f\x8b", CompressionKind::gzip},
        {"\x1f", CompressionKind::none},
        {"", CompressionKind::none},
        {">r\nACGT\n", CompressionKind::none},
        {"\x8b\x1f", CompressionKind::none},
    };
    for (const auto& [start, compression] : cases)
        EXPECT_EQ(Compression::Identify(start.data(), start.size()), compression) << start;
}

TEST(InputKindTest, LeadingNoiseIsAByteOrderMarkThenBlankLines) {
    struct Case {
        std::string start;
        size_t noise;
        bool complete; // no more text could hold more of it
    };
    // In "\r\n \t\n@r" the five characters before '@' are noise. A start that is only part of a
    // byte-order mark counts 0 but is not complete, since the next byte may finish the mark;
    // "\xEF\xBB>" is complete, as '>' rules that out. Text of nothing but blanks stays incomplete
    // because more blanks may follow.
    const Case cases[] = {
        {">r", 0, true},
        {"\n>r", 1, true},
        {"\r\n \t\n@r", 5, true},
        {"\xEF\xBB\xBF>r", 3, true},
        {"\xEF\xBB\xBF\n\n>r", 5, true},
        {"\xEF\xBB\xBF", 3, false},
        {"\xEF\xBB", 0, false},
        {"\xEF", 0, false},
        {"\xEF\xBB>", 0, true},
        {"\n\n", 2, false},
        {"", 0, false},
        {"x\n", 0, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so a call that leaves it unset fails the
        // case.
        bool complete = !c.complete;
        EXPECT_EQ(InputKind::LeadingNoise(c.start, complete), c.noise) << c.start;
        EXPECT_EQ(complete, c.complete) << c.start;
    }
}

TEST(InputKindTest, FormatFromTheFirstCharacterAndTheReasonForNone) {
    EXPECT_EQ(InputKind::FormatOf('>'), CommonCode::ReadFormat::fasta);
    EXPECT_EQ(InputKind::FormatOf('@'), CommonCode::ReadFormat::fastq);
    // The argument is an int, so that -1, which is no byte value, and 0xEF can be passed as they
    // are.
    for (int c : {-1, 0, int{'+'}, int{'A'}, 0xEF})
        EXPECT_EQ(InputKind::FormatOf(c), CommonCode::ReadFormat::unknown) << c;
    EXPECT_EQ(InputKind::WhyNotReads(std::string("\x42\x5a\x68\x39\x31\x41\x59\x26\x00", 9)), "binary data");
    // The literal is in two parts because a hex escape takes in each hex digit that follows, and
    // 'E' is one.
    EXPECT_EQ(InputKind::WhyNotReads("\x7f"
                                     "ELF"),
              "binary data");
    EXPECT_EQ(InputKind::WhyNotReads("ACGTACGT\nACGT\n"), "text beginning 'ACGTACGT'");
    // The quoted text is cut after 20 characters, here at the 't' of "than"; a shorter first line
    // is quoted up to its line end.
    EXPECT_EQ(InputKind::WhyNotReads("a line much longer than twenty characters\n"),
              "text beginning 'a line much longer t'");
    // Bytes above 0x7F and a tab do not make the data binary.
    EXPECT_EQ(InputKind::WhyNotReads("caf\xC3\xA9\tbar\r\n"), "text beginning 'caf\xC3\xA9\tbar'");
}

// The reader's text starts at the first record: what comes before it is gone for every way of reading,
// also when it spans more than the reader's buffer, plain and gzipped.
TEST(InputKindTest, ReaderTextStartsAtTheFirstRecord) {
    const std::string record = ">r1\nACGT\n";
    const std::string longBlank(100000, '\n');
    for (const std::string& before : {std::string(), std::string("\xEF\xBB\xBF"), std::string("\n \r\n"),
                                      std::string("\xEF\xBB\xBF\n") + longBlank}) {
        for (bool gzip : {false, true}) {
            const std::string bytes = gzip ? TestSupport::SeqTestDir::Gzip(before + record) : before + record;
            // Each way of reading gets a reader of its own, since a reader takes over its source
            // and reading uses it up. The buffer of 16 is far smaller than the 100000 blank lines.
            FdTextReader lines(TestSupport::InMemory("r", bytes), 16);
            std::string_view line;
            ASSERT_TRUE(lines.ReadLine(line));
            EXPECT_EQ(line, ">r1");
            FdTextReader block(TestSupport::InMemory("r", bytes), 16);
            // The block has room for 64 characters and the record has 9; the resize keeps just
            // what ReadBlock says it delivered.
            std::string text(64, '\0');
            text.resize(block.ReadBlock(text.data(), text.size()));
            EXPECT_EQ(text, record);
            FdTextReader peek(TestSupport::InMemory("r", bytes), 16);
            EXPECT_EQ(peek.PeekText(4), ">r1\n");
            // Peeking must not use up the text, so the first character is still there to be read.
            EXPECT_EQ(peek.ReadChar(), '>');
        }
    }
}

// A byte-order mark after blank characters is text, whether or not a buffer ends between them.
TEST(InputKindTest, ByteOrderMarkAfterBlanksIsNotNoiseWhereverTheBufferEnds) {
    // The 16 line feeds fill the smallest buffer exactly, so in the plain text the mark opens the
    // next one. If the search for a mark began afresh with each buffer, it would be dropped there
    // but kept with a buffer of 64, which holds all 28 bytes.
    const std::string text = std::string(16, '\n') + "\xEF\xBB\xBF>r1\nACGT\n";
    for (bool gzip : {false, true})
        for (size_t bufferSize : {size_t{16}, size_t{64}, FdTextReader::defaultBufferSize}) {
            SCOPED_TRACE(testing::Message() << "gzip " << gzip << ", buffer " << bufferSize);
            FdTextReader reader(TestSupport::InMemory("r", gzip ? TestSupport::SeqTestDir::Gzip(text) : text),
                                bufferSize);
            EXPECT_EQ(reader.PeekText(4), "\xEF\xBB\xBF>");
        }
}

TEST(InputKindTest, SettleFormatTakesTheFirstCharacterOrChecksTheGivenOne) {
    // Must outlive the readers' use of the files below, as its destructor deletes them.
    TestSupport::SeqTestDir dir;
    const std::string fasta = dir.Write("a.fa", ">r\nACGT\n"), fastq = dir.Write("b.fq", "@r\nA\n+\nI\n"),
                      empty = dir.Write("c", "\n\n"), text = dir.Write("d", "ACGT\n");
    struct Case {
        std::string fn;
        CommonCode::ReadFormat given, settled; // settled unknown: an error naming the file
    };
    // A file of blank lines has no character to go by: a given format stands, and fromStart
    // settles on FASTA. Elsewhere the first character must agree with the given format, and 'A'
    // fits neither.
    const Case cases[] = {
        {fasta, CommonCode::ReadFormat::fromStart, CommonCode::ReadFormat::fasta},
        {fastq, CommonCode::ReadFormat::fromStart, CommonCode::ReadFormat::fastq},
        {fasta, CommonCode::ReadFormat::fasta, CommonCode::ReadFormat::fasta},
        {fastq, CommonCode::ReadFormat::fastq, CommonCode::ReadFormat::fastq},
        {empty, CommonCode::ReadFormat::fastq, CommonCode::ReadFormat::fastq},
        {empty, CommonCode::ReadFormat::fromStart, CommonCode::ReadFormat::fasta},
        {fasta, CommonCode::ReadFormat::fastq, CommonCode::ReadFormat::unknown},
        {fastq, CommonCode::ReadFormat::fasta, CommonCode::ReadFormat::unknown},
        {text, CommonCode::ReadFormat::fasta, CommonCode::ReadFormat::unknown},
        {text, CommonCode::ReadFormat::fromStart, CommonCode::ReadFormat::unknown},
    };
    for (const Case& c : cases) {
        FdTextReader reads(c.fn);
        if (c.settled != CommonCode::ReadFormat::unknown) {
            EXPECT_EQ(SeqFiles::SettleFormat(reads, c.given), c.settled)
                << c.fn << " " << static_cast<int32_t>(c.given);
            continue;
        }
        try {
            SeqFiles::SettleFormat(reads, c.given);
            ADD_FAILURE() << c.fn << " given " << static_cast<int32_t>(c.given) << ": no error";
        } catch (const CommonCode::VarnokError& error) {
            // Searching backwards from position 0 can match only there, so this asks whether the
            // message starts with the file name.
            EXPECT_EQ(std::string(error.what()).rfind(c.fn + ": ", 0), 0u) << error.what();
        }
    }
}

} // namespace
