/*
 * Checks that gzip, bzip2, xz and zstd input reads back as the text it was made from, and that
 * cut, damaged or unsupported input is refused with an error naming its source. Compress makes the
 * packed bytes by running a command-line tool through the shell, so those tools have to be
 * installed where the tests run. The result is read back in two ways: ReadText takes the raw
 * characters, ReadRecords the parsed reads, and both accept a file name or a byte source. The
 * parameterized tests run once for each entry of codecs. The others cover what belongs to one
 * format, such as gzip header fields, zstd windows and xz dictionaries, and the telling of formats
 * by their first bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/UniformFastq.h"
#include "platform/VarnokError.h"
#include "seqio/BufferedReader.h"
#include "seqio/Compression.h"
#include "seqio/FdFile.h"
#include "seqio/FdTextReader.h"
#include "seqio/InputSizeEstimate.h"
#include "seqio/SeqFiles.h"
#include "seqio/SeqTestFiles.h"
#include "seqio/XzReader.h"

using CommonCode::BufferedReader;
using CommonCode::Compression;
using CommonCode::CompressionKind;
using CommonCode::FdTextReader;
using CommonCode::InputSize;
using CommonCode::InputSizeEstimate;
using CommonCode::SeqFiles;
using CommonCode::Sequence;
using CommonCode::VarnokError;
using TestSupport::SeqTestDir;

namespace {

// Each codec with the Debian command-line tool that compresses standard input to standard output.
struct Codec {
    const char* name;
    CompressionKind kind;
    const char* command;        // a second set of options makes several blocks or frames out of one text
    const char* blockedCommand; // where the tool can, else the same
    bool trailingDataIgnored;   // the tool's own decompressor warns about bytes after the end, not fails
};

// The second command changes how the output is laid out, not the text it holds: xz starts a new
// block every 300 KiB, bzip2 -1 uses smaller blocks than -9, and zstd leaves out the content
// checksum.
const Codec codecs[] = {
    {"gzip", CompressionKind::gzip, "gzip -c -6", "gzip -c -1", true},
    {"bzip2", CompressionKind::bzip2, "bzip2 -c -9", "bzip2 -c -1", true},
    {"xz", CompressionKind::xz, "xz -c -6", "xz -c -1 -T2 --block-size=300KiB", false},
    {"zstd", CompressionKind::zstd, "zstd -q -c -3", "zstd -q -c -3 --no-check -B262144", false},
};

// GoogleTest finds this by argument-dependent lookup and prints the codec's name in its messages;
// without it a parameter would be shown as raw bytes.
void PrintTo(const Codec& codec, std::ostream* out) {
    *out << codec.name;
}

// Every call reuses the same two file names in the directory, so the result is returned as bytes
// and a later call cannot change it. The quotes keep the shell from splitting a path with spaces.
// A failing tool is recorded as a test failure but does not stop the test here.
std::string Compress(const SeqTestDir& dir, const std::string& command, const std::string& text) {
    const std::string plain = dir.Write("plain.tmp", text);
    const std::string packed = dir.Path("packed.tmp");
    EXPECT_EQ(std::system((command + " < '" + plain + "' > '" + packed + "'").c_str()), 0) << command;
    return TestSupport::SeqTestDir::ReadBytes(packed);
}

using TestSupport::InMemory;

// Every character of the source as FdTextReader gives it, in blocks of an odd size.
std::string ReadText(std::unique_ptr<CommonCode::ByteSource> source,
                     size_t bufferSize = FdTextReader::defaultBufferSize,
                     size_t compressedChunkSize = CommonCode::Decompressor::defaultInputChunkSize) {
    FdTextReader reader(std::move(source), bufferSize, compressedChunkSize);
    std::string text, block(77777, '\0');
    // ReadBlock returning 0 is the end of the text. A block may come back partly filled, so only
    // its first n characters are appended.
    for (size_t n; (n = reader.ReadBlock(block.data(), block.size())) > 0;)
        text.append(block, 0, n);
    return text;
}

std::string ReadText(const std::string& fileName, size_t bufferSize = FdTextReader::defaultBufferSize,
                     size_t compressedChunkSize = CommonCode::Decompressor::defaultInputChunkSize) {
    return ReadText(std::make_unique<CommonCode::FdFile>(fileName), bufferSize, compressedChunkSize);
}

// Every record's header, bases and qualities through BufferedReader, one string per record.
std::vector<std::string> ReadRecords(std::unique_ptr<CommonCode::ByteSource> source,
                                     CommonCode::ReadFormat format, std::string* warning,
                                     size_t bufferSize = BufferedReader::defaultBufferSize) {
    BufferedReader reader(format, std::move(source), bufferSize);
    // The vectors have 100 entries because ReadReads is asked for up to 100 reads at a time; they
    // are reused for every batch.
    std::vector<Sequence> headers(100), seqs(100), qualHeaders(100), quals(100);
    std::vector<std::string> records;
    // A batch of fewer than 100 is taken as the last. With 250 reads the batches are 100, 100 and
    // 50; with 200 a third call gives 0 and ends the loop.
    for (int32_t n = 100; n == 100;) {
        n = reader.ReadReads(100, headers, seqs, &qualHeaders, &quals);
        // Only the first n entries belong to this batch; those after them may still hold reads of
        // the batch before.
        for (int32_t i = 0; i < n; ++i)
            records.push_back(headers[i].ToString() + "|" + seqs[i].ToString() + "|" + quals[i].ToString());
    }
    // The warning is asked for after Close, when the whole input has been read, since trailing
    // data can only be met behind the last stream.
    reader.Close();
    if (warning != nullptr) *warning = reader.Warning();
    return records;
}

std::vector<std::string> ReadRecords(const std::string& fileName, CommonCode::ReadFormat format,
                                     std::string* warning,
                                     size_t bufferSize = BufferedReader::defaultBufferSize) {
    return ReadRecords(std::make_unique<CommonCode::FdFile>(fileName), format, warning, bufferSize);
}

// The same reads as FASTA, each sequence on two lines.
std::string FastaTextOf(const std::string& fastq) {
    std::string fasta;
    size_t lineNo = 0;
    // Only lines that end in a newline are taken; characters after the last newline would be
    // dropped.
    for (size_t at = 0, end; (end = fastq.find('\n', at)) != std::string::npos; at = end + 1, ++lineNo) {
        const std::string_view line(fastq.data() + at, end - at);
        if (lineNo % 4 == 0) {
            fasta += '>';
            fasta += line.substr(1);
            fasta += '\n';
        } else if (lineNo % 4 == 1) {
            fasta += line.substr(0, 80);
            fasta += '\n';
            // A sequence has to have at least 80 bases, as substr throws when it starts past the
            // end of the line. One of 100 bases becomes lines of 80 and 20; one of exactly 80 gets
            // an empty second line.
            fasta += line.substr(80);
            fasta += '\n';
        }
    }
    return fasta;
}

// Reads the file to its end, so damage anywhere in it is reached. An exception of another type is
// not caught here and fails the test by itself.
void ExpectErrorNaming(const std::string& fileName, const std::string& cause) {
    try {
        ReadText(fileName);
        ADD_FAILURE() << "no error for " << fileName;
    } catch (const VarnokError& e) {
        // rfind with position 0 looks only at the start of the message, so 0 means that it begins
        // with the file name and a colon.
        EXPECT_EQ(std::string(e.what()).rfind(fileName + ": ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(cause), std::string::npos) << e.what();
    }
}

class CompressedInputTest : public ::testing::TestWithParam<Codec> {};

// For both commands of a codec, the packed text has to give the same characters and records as the
// plain one, from a file and from memory, and half of it has to give an error.
TEST_P(CompressedInputTest, RoundTripGivesThePlainTextAndRecords) {
    const Codec& codec = GetParam();
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(3000000, 11); // three halves of the FASTQ buffer
    const std::string plain = dir.Write("reads.fq", text);
    for (const char* command : {codec.command, codec.blockedCommand}) {
        SCOPED_TRACE(command);
        // The extension says nothing about the codec, so the kind has to come from the content.
        const std::string packed = dir.Write("reads.any", Compress(dir, command, text));
        EXPECT_EQ(FdTextReader(packed).Kind(), codec.kind);
        EXPECT_EQ(SeqFiles::DetermineFileFormat(packed), CommonCode::ReadFormat::fastq);
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text, as
        // EXPECT_EQ would.
        EXPECT_TRUE(ReadText(packed) == text);
        // The starting value shows that the empty warning checked below was really assigned by
        // ReadRecords and not just left as it was.
        std::string warning = "unset";
        const std::vector<std::string> records = ReadRecords(plain, CommonCode::ReadFormat::fastq, nullptr);
        EXPECT_EQ(ReadRecords(packed, CommonCode::ReadFormat::fastq, &warning), records);
        EXPECT_EQ(warning, "");
        // The same bytes handed over in memory are told apart by their magic bytes and decompressed alike.
        const std::string bytes = SeqTestDir::ReadBytes(packed);
        EXPECT_EQ(FdTextReader(TestSupport::InMemory("in memory", bytes)).Kind(), codec.kind);
        EXPECT_EQ(
            ReadRecords(TestSupport::InMemory("in memory", bytes), CommonCode::ReadFormat::fastq, &warning),
            records);
        const std::string cut = bytes.substr(0, bytes.size() / 2);
        try {
            // A source in memory has no path, so the error has to begin with the name given to
            // InMemory.
            ReadRecords(TestSupport::InMemory("cut in memory", cut), CommonCode::ReadFormat::fastq, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const VarnokError& e) {
            EXPECT_TRUE(std::string_view(e.what()).starts_with("cut in memory: ")) << e.what();
        }
    }
    // FASTA goes through the block read-ahead instead of the FASTQ double buffer.
    const std::string fasta = FastaTextOf(TestSupport::UniformFastq(1000000, 21));
    const std::string packedFasta = dir.Write("reads.fa.any", Compress(dir, codec.command, fasta));
    EXPECT_EQ(ReadRecords(packedFasta, CommonCode::ReadFormat::fasta, nullptr),
              ReadRecords(dir.Write("reads.fa", fasta), CommonCode::ReadFormat::fasta, nullptr));
}

TEST_P(CompressedInputTest, ConcatenatedStreamsAreOneText) {
    const Codec& codec = GetParam();
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(1500000, 12);
    // The pieces are cut by character count, not at record ends. The empty one compresses to a
    // whole stream without text, so a stream that yields nothing must not be taken for the end of
    // the input. The last piece starts at 1000 + 700000 = 701000.
    const std::string pieces[] = {text.substr(0, 1000), text.substr(1000, 700000), "", text.substr(701000)};
    std::string bytes;
    for (const std::string& piece : pieces)
        bytes += Compress(dir, codec.command, piece);
    const std::string packed = dir.Write("joined", bytes);
    EXPECT_TRUE(ReadText(packed) == text);
    const InputSize size = InputSizeEstimate::Estimate(packed);
    EXPECT_TRUE(size.compressed);
    // Here the size is expected to be exact, over all the joined streams; the much larger text of
    // SizeEstimateScalesFromTheStartWithinTenPercent is expected to give an estimate.
    EXPECT_TRUE(size.exact);
    EXPECT_EQ(size.textBytes, static_cast<int64_t>(text.size()));
}

// Small input chunks and buffers make stream headers, blocks and records cross the ends of every buffer.
TEST_P(CompressedInputTest, SmallChunksAndBuffersGiveTheSameTextAndRecords) {
    const Codec& codec = GetParam();
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(40000, 13);
    // The two streams come from different commands, so the reader also goes from one block layout
    // to the other in the middle of the text.
    const std::string bytes = Compress(dir, codec.command, text.substr(0, 15000)) +
                              Compress(dir, codec.blockedCommand, text.substr(15000));
    // With chunks of one byte every header and trailer field arrives in pieces; 5 and 4099 put the
    // chunk ends at odd places.
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{4099}}) {
        SCOPED_TRACE(testing::Message() << "chunk " << chunk);
        EXPECT_TRUE(ReadText(InMemory("joined", bytes), 16, chunk) == text);
    }
    // The expected records come from the uncompressed text with the default buffer size, so only
    // the compressed reads below use the small buffers.
    const std::vector<std::string> records =
        ReadRecords(InMemory("r.fq", text), CommonCode::ReadFormat::fastq, nullptr);
    for (size_t bufferSize : {size_t{16}, size_t{1000}}) {
        SCOPED_TRACE(testing::Message() << "buffer " << bufferSize);
        std::string warning = "unset";
        EXPECT_EQ(ReadRecords(InMemory("joined", bytes), CommonCode::ReadFormat::fastq, &warning, bufferSize),
                  records);
        EXPECT_EQ(warning, "");
    }
}

TEST_P(CompressedInputTest, TruncatedStreamIsAnErrorNamingTheFile) {
    const Codec& codec = GetParam();
    SeqTestDir dir;
    const std::string whole = Compress(dir, codec.command, TestSupport::UniformFastq(400000, 13));
    // Twelve bytes are just the stream header of an xz file. Leaving out only the last byte cuts
    // into the end of the stream, after the compressed text, so the error has to come although the
    // text itself may be complete.
    for (size_t length : {size_t{12}, whole.size() / 3, whole.size() - 1}) {
        SCOPED_TRACE(length);
        ExpectErrorNaming(dir.Write("cut", whole.substr(0, length)),
                          std::string("truncated ") + codec.name + " stream");
    }
    // Cut inside the second of two streams.
    ExpectErrorNaming(dir.Write("cut2", whole + whole.substr(0, whole.size() / 2)),
                      std::string("truncated ") + codec.name + " stream");
}

TEST_P(CompressedInputTest, CorruptStreamIsAnErrorNamingTheFile) {
    const Codec& codec = GetParam();
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(3000000, 14); // the damage lies past the first fill
    // The first command is used because it keeps zstd's content checksum, which blockedCommand
    // turns off; without it, changed bytes could decode to other text unnoticed.
    std::string bytes = Compress(dir, codec.command, text);
    // XOR with a nonzero value changes each of the 16 bytes in the middle. The length stays the
    // same, so the error has to speak of corrupt data and not of a truncated stream.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    const std::string packed = dir.Write("corrupt", bytes);
    ExpectErrorNaming(packed, std::string("corrupt ") + codec.name + " data");
    // Damage that breaks a record before the codec notices is still reported as the damage.
    try {
        // A parser that met the garbled text first could complain about a bad record; the message
        // still has to give the codec's error as the cause.
        ReadRecords(packed, CommonCode::ReadFormat::fastq, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const VarnokError& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("corrupt ") + codec.name + " data"),
                  std::string::npos)
            << e.what();
    }
}

TEST_P(CompressedInputTest, TrailingBytesWarnOrFailAsTheCodecsToolDoes) {
    const Codec& codec = GetParam();
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(200000, 15);
    // The added text does not begin with the magic bytes of any of the codecs, so it cannot be
    // taken for a further stream.
    const std::string packed = dir.Write("trailing", Compress(dir, codec.command, text) + "not a stream\n");
    if (!codec.trailingDataIgnored) {
        ExpectErrorNaming(packed, std::string("corrupt ") + codec.name + " data");
        return;
    }
    EXPECT_TRUE(ReadText(packed) == text);
    std::string warning;
    EXPECT_EQ(ReadRecords(packed, CommonCode::ReadFormat::fastq, &warning).size(),
              ReadRecords(InMemory("plain.fq", text), CommonCode::ReadFormat::fastq, nullptr).size());
    // The wording follows the format: gzip calls its concatenated parts members, bzip2 streams.
    EXPECT_EQ(warning, packed + ": trailing data after the last " + codec.name +
                           (codec.kind == CompressionKind::gzip ? " member; ignored" : " stream; ignored"));
}

TEST_P(CompressedInputTest, SizeEstimateScalesFromTheStartWithinTenPercent) {
    const Codec& codec = GetParam();
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(12000000, 16);
    const std::string bytes = Compress(dir, codec.blockedCommand, text);
    const InputSize size = InputSizeEstimate::Estimate(dir.Write("big", bytes));
    EXPECT_TRUE(size.compressed);
    EXPECT_FALSE(size.exact);
    EXPECT_EQ(size.diskBytes, static_cast<int64_t>(bytes.size()));
    // The tolerance is a tenth of the true size, so for a text of 12000000 bytes an estimate from
    // 10800000 to 13200000 passes.
    EXPECT_NEAR(static_cast<double>(size.textBytes), static_cast<double>(text.size()), 0.1 * text.size());
}

// The codec's name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, CompressedInputTest, ::testing::ValuesIn(codecs),
                         [](const ::testing::TestParamInfo<Codec>& info) { return info.param.name; });

TEST(CompressionTest, GzipTrailingBytesAfterZeroPaddingOrALoneMagicByteWarn) {
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(100000, 17);
    for (const std::string& tail :
         {std::string(64, '\0') + "junk", std::string("\x1f"), std::string("\x1f\x8c")}) {
        const std::string packed = dir.Write("tail.gz", SeqTestDir::Gzip(text) + tail);
        EXPECT_TRUE(ReadText(packed) == text);
        FdTextReader reader(packed);
        // Ten characters more than the text make the reader look past the last member before it
        // can return; a buffer of exactly the text's size could be full before the tail is
        // reached.
        std::string all(text.size() + 10, '\0');
        EXPECT_EQ(reader.ReadBlock(all.data(), all.size()), text.size());
        reader.Close();
        EXPECT_EQ(reader.Warning(), packed + ": trailing data after the last gzip member; ignored");
    }
    // Zero padding alone is no warning; a member after the padding is read.
    const std::string padded = dir.Write("pad.gz", SeqTestDir::Gzip(text) + std::string(100, '\0'));
    FdTextReader reader(padded);
    std::string all(text.size() + 10, '\0');
    EXPECT_EQ(reader.ReadBlock(all.data(), all.size()), text.size());
    reader.Close();
    EXPECT_EQ(reader.Warning(), "");
    // A damaged member after a whole one is an error, not trailing data.
    std::string second = SeqTestDir::Gzip(text);
    // The magic bytes at the start stay intact, so the second part is still recognized as a gzip
    // member. Which error the changed byte leads to is left open, and the check asks only for
    // "gzip" in the message.
    second[20] = static_cast<char>(second[20] ^ 0x77);
    ExpectErrorNaming(dir.Write("second.gz", SeqTestDir::Gzip(text) + second), "gzip");
}

// Members whose headers carry the optional fields (a name, a comment, extra data, a header CRC) and a
// member of stored blocks read as any other, wherever the input chunks end.
TEST(CompressionTest, GzipHeaderFieldsAndStoredBlocksAreRead) {
    const std::string text = TestSupport::UniformFastq(300000, 18);
    std::string bytes;
    // Level 9 gives compressed blocks and level 0 stored ones; the two members are joined into one
    // input.
    for (int level : {9, 0}) {
        // zlib reads the allocator fields in deflateInit2, and zeroed ones select its default
        // allocator.
        z_stream z{};
        // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of
        // its own.
        ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::string name = "reads.fq", comment = "a comment", extra = "XY\x02\x00ab";
        gz_header header{};
        // zlib keeps these pointers and reads the fields while it writes the header, so the
        // strings have to live until deflate has run. The name and the comment are read up to
        // their terminating zero.
        header.name = reinterpret_cast<Bytef*>(name.data());
        header.comment = reinterpret_cast<Bytef*>(comment.data());
        header.extra = reinterpret_cast<Bytef*>(extra.data());
        header.extra_len = static_cast<uInt>(extra.size());
        header.hcrc = 1;
        ASSERT_EQ(deflateSetHeader(&z, &header), Z_OK);
        // The output has to hold the whole member, as deflate is called just once, with Z_FINISH,
        // and returns Z_STREAM_END only if everything fits.
        std::string out(deflateBound(&z, text.size()) + 1024, '\0');
        // next_in is declared without const in zlib's default build, but deflate does not write to
        // its input.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(z.total_out);
        deflateEnd(&z);
        bytes += out;
    }
    // Small input chunks cut the headers' fields into pieces.
    for (const size_t chunk : {size_t{1}, size_t{5}, CommonCode::Decompressor::defaultInputChunkSize}) {
        SCOPED_TRACE(testing::Message() << "chunk " << chunk);
        EXPECT_TRUE(ReadText(InMemory("fields.gz", bytes), 16, chunk) == text + text);
    }
}

// A member header with a reserved flag bit set is refused, as zlib and `gzip -d` refuse it, in the first
// member or a later one, wherever the input chunks end.
TEST(CompressionTest, GzipReservedHeaderFlagsAreAnError) {
    const std::string text = TestSupport::UniformFastq(20000, 20);
    const std::string member = SeqTestDir::Gzip(text);
    // The unchanged members read well, so the errors below come from the flag bit alone.
    EXPECT_TRUE(ReadText(InMemory("whole.gz", member + member), 16, 5) == text + text);
    for (const char bit : {'\x20', '\x40', '\x80'})
        for (const bool second : {false, true}) {
            std::string flagged = member;
            // Byte 3 of a gzip member is its flag byte, after the two magic bytes and the
            // compression method.
            flagged[3] = static_cast<char>(flagged[3] | bit);
            for (const size_t chunk :
                 {size_t{1}, size_t{5}, CommonCode::Decompressor::defaultInputChunkSize}) {
                SCOPED_TRACE(testing::Message()
                             << "bit " << int{bit} << ", second " << second << ", chunk " << chunk);
                try {
                    ReadText(InMemory("flags.gz", second ? member + flagged : flagged), 16, chunk);
                    ADD_FAILURE() << "no error";
                } catch (const VarnokError& e) {
                    // The whole message is compared, so it has to be the same for the first and
                    // the second member and for every chunk size.
                    EXPECT_EQ(std::string(e.what()), "flags.gz: corrupt gzip data: unknown header flags set");
                }
            }
        }
}

// A zstd window beyond the default limit would take memory outside the budget: refused, as `zstd -d` does.
TEST(CompressionTest, ZstdWindowBeyondTheDefaultLimitIsNamed) {
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(200000, 19);
    // 2^28 bytes are 256 MiB, twice the limit; --long=27 below asks for exactly 128 MiB, which is
    // still read.
    const std::string packed = dir.Write("long.zst", Compress(dir, "zstd -q -c --long=28", text));
    ExpectErrorNaming(packed, "zstd window larger than 128 MiB (made with --long): not supported");
    EXPECT_TRUE(ReadText(dir.Write("long27.zst", Compress(dir, "zstd -q -c --long=27", text))) == text);
    // The parallel compressor starts each frame with a skippable frame that tells its size.
    const std::string parallel = Compress(dir, "pzstd -q -p 2 -c", text);
    // The magic number of a skippable frame is stored with its lowest byte first, here 0x50. The
    // assertion makes sure that the output really begins with such a frame, or the read below
    // would not cover that case.
    ASSERT_EQ(static_cast<unsigned char>(parallel[0]), 0x50u);
    EXPECT_TRUE(ReadText(dir.Write("parallel.zst", parallel)) == text);
}

// The window a file's decoder holds, from its first frame's header: the one --long asks for when the size
// is not known up front (a pipe), the content's for a small frame of one segment, none for what is not
// zstd or begins with a skippable frame.
TEST(CompressionTest, ZstdWindowIsReadFromTheFrameHeader) {
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(20000, 23);
    const std::string plain = dir.Write("plain.fq", text);
    struct Case {
        const char* name;
        std::string command;
        // Both bounds are inclusive, so equal ones ask for an exact value: 2^27 is 134217728
        // bytes. Level 3 has a range from 1 byte to 8 MiB, as its window depends on the tool's
        // settings, and 0 to 0 means that no window is reported.
        int64_t low, high; // the window's bounds
    };
    const Case cases[] = {
        {"long 27 through a pipe", "cat | zstd -q -c --long=27", int64_t{1} << 27, int64_t{1} << 27},
        {"long 24 through a pipe", "cat | zstd -q -c --long=24", int64_t{1} << 24, int64_t{1} << 24},
        {"level 3 of a file", "zstd -q -c -3", 1, int64_t{8} << 20},
        {"parallel", "pzstd -q -p 2 -c", 0, 0},
        {"gzip", "gzip -c", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string packed = dir.Write("packed", Compress(dir, c.command, text));
        const CommonCode::Compression::CodecWindow window = CommonCode::Compression::WindowOfFile(packed);
        EXPECT_GE(window.bytes, c.low);
        EXPECT_LE(window.bytes, c.high);
        if (window.bytes > 0) {
            EXPECT_EQ(window.name, "zstd window");
        }
    }
    EXPECT_EQ(CommonCode::Compression::WindowOfFile(plain).bytes, 0);
}

// An xz file's dictionary, from its first block's header (the level's, whatever the input), and its largest
// block from the index at its end: a file's window is the smaller, as its decoder touches no more of the
// dictionary than a block's text. Files concatenated give the last stream's blocks; a file that does not
// end in a stream footer gives no block size.
TEST(CompressionTest, XzDictionaryIsReadFromTheBlockHeaderAndTheIndex) {
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(400000, 29);
    // The second of the joined streams below takes 200000 characters from position 150000; a
    // shorter text would silently give it fewer, and its block size would not match.
    ASSERT_GT(text.size(), 350000u);
    const auto size = static_cast<int64_t>(text.size());
    constexpr int64_t MiB = int64_t{1} << 20;
    struct Case {
        const char* name;
        std::string command;
        // A dictionary of 0 means that none was found, a largestBlock of -1 that no block size
        // could be read.
        int64_t dictionary, largestBlock;
    };
    const Case cases[] = {
        {"level 1", "xz -q -c -1", 1 * MiB, size},
        {"level 6", "xz -q -c -6", 8 * MiB, size},
        {"level 9", "xz -q -c -9", 64 * MiB, size},
        {"level 9 through a pipe", "cat | xz -q -c -9", 64 * MiB, size},
        {"level 9 in blocks of 100000 bytes (sizes in the block headers)",
         "xz -q -c -9 -T2 --block-size=100000", 64 * MiB, 100000},
        {"a dictionary of 3 MiB", "xz -q -c --lzma2=dict=3MiB", 3 * MiB, size},
        {"gzip", "gzip -c", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string packed = dir.Write("packed", Compress(dir, c.command, text));
        std::ifstream in(packed, std::ios::binary);
        std::string start(1036, '\0');
        in.read(start.data(), static_cast<std::streamsize>(start.size()));
        // A file shorter than the buffer fills only part of it; the rest is cut off so that
        // DictionaryBytes sees no padding as file content.
        start.resize(static_cast<size_t>(in.gcount()));
        EXPECT_EQ(CommonCode::XzReader::DictionaryBytes(start.data(), start.size()), c.dictionary);
        EXPECT_EQ(CommonCode::XzReader::LargestBlockBytes(packed), c.largestBlock);
        const CommonCode::Compression::CodecWindow window = CommonCode::Compression::WindowOfFile(packed);
        // For level 9 with blocks of 100000 bytes the smaller of 64 MiB and 100000 is 100000. For
        // gzip, -1 is first raised to 0, and the smaller of 0 and 0 is 0, so the missing block
        // size never becomes a negative window.
        EXPECT_EQ(window.bytes, std::min(c.dictionary, std::max<int64_t>(c.largestBlock, 0)));
        if (c.dictionary > 0) {
            EXPECT_EQ(window.name, "xz dictionary");
        }
    }
    const std::string first = Compress(dir, "xz -q -c -9", text.substr(0, 150000));
    const std::string joined =
        dir.Write("joined.xz", first + Compress(dir, "xz -q -c -9", text.substr(150000, 200000)));
    EXPECT_EQ(CommonCode::XzReader::LargestBlockBytes(joined), 200000);
    // Without its last byte the file no longer ends in a whole stream footer, so the index cannot
    // be located from the end.
    EXPECT_EQ(CommonCode::XzReader::LargestBlockBytes(dir.Write("cut.xz", first.substr(0, first.size() - 1))),
              -1);
}

TEST(CompressionTest, KindsAreToldByMagicBytesOnly) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside a literal, where a plain C string would end. The xz
    // entries are split after \xfd because the hex escape would otherwise take in the 7 that
    // follows.
    const struct {
        // Some entries are near misses: bzip2's level digit runs from 1 to 9, so BZh0 is no bzip2,
        // and the xz magic is not accepted when only its first four bytes are there.
        std::string start;
        CompressionKind kind;
        const char* unreadKind;
    } cases[] = {
        {"\x1f\x8b\x08"s, CompressionKind::gzip, ""},
        {"BZh9"s, CompressionKind::bzip2, ""},
        {"BZh0"s, CompressionKind::none, ""},
        {"\xfd"
         "7zXZ\0\0"s,
         CompressionKind::xz, ""},
        {"\xfd"
         "7zX"s,
         CompressionKind::none, ""},
        {"\x28\xb5\x2f\xfd\x24"s, CompressionKind::zstd, ""},
        {"\x50\x2a\x4d\x18\x04\0\0\0"s, CompressionKind::zstd, ""}, // skippable frame first
        {"\x5f\x2a\x4d\x18"s, CompressionKind::zstd, ""},
        {"\x04\x22\x4d\x18\x64"s, CompressionKind::none, "lz4"},
        {"LZIP\x01"s, CompressionKind::none, "lzip"},
        {"\x1f\x9d\x90"s, CompressionKind::none, "compress (.Z)"},
        {"PK\x03\x04"s, CompressionKind::none, "zip"},
        {"7z\xbc\xaf\x27\x1c"s, CompressionKind::none, "7-zip"},
        {"\x5d\0\0\x80\0"s, CompressionKind::none, "lzma (legacy .lzma)"},
        {"@read1\nACGT\n"s, CompressionKind::none, ""},
        {">chr1\nACGT\n"s, CompressionKind::none, ""},
        {""s, CompressionKind::none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(Compression::Identify(c.start.data(), c.start.size()), c.kind);
        // The name is empty both for the formats that can be read and for plain text; only a
        // recognized format without a decoder here has one.
        EXPECT_EQ(Compression::UnreadKind(c.start.data(), c.start.size()), c.unreadKind);
    }
    SeqTestDir dir;
    EXPECT_EQ(Compression::UnreadKindOfFile(dir.Write("x.lz4", "\x04\x22\x4d\x18\x64\x40\xa7"s)), "lz4");
    EXPECT_EQ(Compression::UnreadKindOfFile(dir.Write("x.fq", "@r\nA\n+\nI\n")), "");
}

} // namespace
