#include "seqio/BufferedReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "common/ReadSimulator.h"
#include "platform/VarnokError.h"
#include "seqio/FdFile.h"
#include "seqio/ReadBatch.h"
#include "seqio/RecordRoom.h"
#include "seqio/SeqFiles.h"
#include "seqio/SeqTestFiles.h"

using CommonCode::BufferedReader;
using CommonCode::ByteSource;
using CommonCode::SeqFiles;
using CommonCode::Sequence;
using CommonCode::VarnokError;

namespace {

constexpr size_t halfBuffer = 1000000; // one half of the reader's double buffer

// The four lines of a record without their line ends but with the leading '@' or '+'. FASTA
// records use the same type with '>' in the header and the last two strings empty.
struct FastqRecord {
    std::string header, bases, qualHeader, quals;
    bool operator==(const FastqRecord&) const = default;
};

// Lengths are drawn from minLength to maxLength inclusive, and the headers number the records from
// zero, so a lost, repeated or misplaced record shows in a comparison.
std::vector<FastqRecord> MakeRecords(uint64_t seed, size_t count, size_t minLength, size_t maxLength) {
    TestSupport::ReadSimulator sim(seed);
    std::uniform_int_distribution<size_t> length(minLength, maxLength);
    std::vector<FastqRecord> records;
    for (size_t i = 0; i < count; ++i) {
        std::string bases = sim.RandomBases(length(sim.Rng()));
        std::string quals(bases.size(), 'I');
        // Gives characters from '!' to 'I' (33 + 0 to 33 + 40). '@' and '+' lie in that range, so
        // a quality line may start like a header or a plus line, and the reader must go by line
        // position and not by first character.
        for (auto& q : quals)
            q = static_cast<char>('!' + sim.Rng()() % 41);
        std::string header = "@read" + std::to_string(i);
        // Both legal forms of the third line occur: record 0 gets "+read0", record 1 a bare "+".
        records.push_back({header, bases, (i % 2) ? "+" : "+" + header.substr(1), quals});
    }
    return records;
}

std::string Render(const std::vector<FastqRecord>& records, const std::string& lineEnd = "\n",
                   bool finalLineEnd = true) {
    std::string text;
    for (const auto& r : records)
        text += r.header + lineEnd + r.bases + lineEnd + r.qualHeader + lineEnd + r.quals + lineEnd;
    // Takes off the whole line end, two characters for "\r\n". The check for empty text keeps the
    // subtraction from wrapping around when there are no records.
    if (!finalLineEnd && !text.empty()) text.resize(text.size() - lineEnd.size());
    return text;
}

// Grows the first record's header so that the rendered file is exactly size characters long.
std::vector<FastqRecord> PadToSize(std::vector<FastqRecord> records, size_t size) {
    // Needs at least one record and a text no longer than size. The size is measured with "\n"
    // line ends, so the result is exact only when rendered that way. The third line keeps the old
    // header, so each added 'x' lengthens the file by one: 900 characters padded to 1000 take 100
    // of them.
    size_t now = Render(records).size();
    EXPECT_LE(now, size);
    records[0].header += std::string(size - now, 'x');
    return records;
}

using TestSupport::InMemory;

std::string Gzip(const std::string& text) {
    return TestSupport::SeqTestDir::Gzip(text);
}

// Reads the whole source in batches of batchSize through one reader.
std::vector<FastqRecord> ReadAll(std::unique_ptr<ByteSource> source, int32_t batchSize, bool withQuals = true,
                                 CommonCode::ReadFormat format = CommonCode::ReadFormat::fastq,
                                 size_t bufferSize = BufferedReader::defaultBufferSize) {
    BufferedReader reader(format, std::move(source), bufferSize);
    std::vector<Sequence> headers(batchSize, Sequence(100)), seqs(batchSize, Sequence(300)),
        qualHeaders(batchSize, Sequence(100)), quals(batchSize, Sequence(300));
    std::vector<FastqRecord> records;
    for (;;) {
        int32_t n = reader.ReadReads(batchSize, headers, seqs, withQuals ? &qualHeaders : nullptr,
                                     withQuals ? &quals : nullptr);
        for (int32_t i = 0; i < n; ++i)
            records.push_back({headers[i].ToString(), seqs[i].ToString(),
                               withQuals ? qualHeaders[i].ToString() : "",
                               withQuals ? quals[i].ToString() : ""});
        if (n < batchSize) break;
    }
    EXPECT_EQ(reader.ReadReads(batchSize, headers, seqs, nullptr, nullptr), 0); // and 0 from then on
    reader.Close();
    return records;
}

// A file layout together with the records that must come back from it. The file is read once for
// each batch size, since the size decides where a call stops within the buffers.
struct LayoutCase {
    const char* name;
    std::vector<FastqRecord> records;
    std::string lineEnd;
    bool finalLineEnd;
    std::vector<int32_t> batchSizes;
};

std::vector<LayoutCase> LayoutCases() {
    std::vector<FastqRecord> oneLong = MakeRecords(5, 3, 100, 150);
    oneLong[1].bases = std::string(1500000, 'A'); // a record three times the size of a buffer half
    oneLong[1].quals = std::string(1500000, 'F');
    // Bases and qualities of 2200000 characters each are longer than both buffer halves together,
    // and being first, the record meets the reader before any ordinary one.
    std::vector<FastqRecord> longAtStart = MakeRecords(6, 2000, 100, 150);
    longAtStart[0].bases = longAtStart[0].quals = std::string(2200000, 'C');
    // The 12000 records of at least 100 bases come to more than 2.4 million characters, so they
    // run over several buffer halves. The padded cases end exactly with a half, where the end of
    // the file and the end of the buffer coincide.
    return {
        {"threeRecords", MakeRecords(1, 3, 5, 150), "\n", true, {1000, 2}},
        {"acrossBoundaries", MakeRecords(2, 12000, 100, 200), "\n", true, {1000, 7}},
        {"exactlyOneBuffer", PadToSize(MakeRecords(3, 3000, 100, 150), halfBuffer), "\n", true, {1000}},
        {"exactlyTwoBuffers", PadToSize(MakeRecords(4, 6000, 100, 150), 2 * halfBuffer), "\n", true, {1000}},
        {"crlf", MakeRecords(7, 9000, 100, 150), "\r\n", true, {1000}},
        {"noFinalLF", MakeRecords(8, 5000, 100, 150), "\n", false, {1000, 3}},
        {"crlfNoFinalLF", MakeRecords(9, 10, 1, 150), "\r\n", false, {4}},
        {"recordLongerThanBuffer", oneLong, "\n", true, {1000}},
        {"longRecordFirst", longAtStart, "\n", true, {1000}},
        {"emptyBasesAndHeaderOnlyPlus", {{"@a", "", "+", ""}, {"@b", "A", "+b", "I"}}, "\n", true, {1000}},
        {"empty", {}, "\n", true, {1000}},
    };
}

TEST(BufferedReaderFastq, DeliversEveryRecordOnceInOrder) {
    for (const auto& c : LayoutCases()) {
        SCOPED_TRACE(c.name);
        const std::string text = Render(c.records, c.lineEnd, c.finalLineEnd);
        const std::string packed = Gzip(text);
        for (int32_t batch : c.batchSizes) {
            SCOPED_TRACE(batch);
            EXPECT_TRUE(ReadAll(InMemory("r.fq", text), batch) == c.records);
            EXPECT_TRUE(ReadAll(InMemory("r.fq.gz", packed), batch) == c.records);
        }
    }
}

TEST(BufferedReaderFastq, SmallBuffersDeliverTheSameRecords) {
    for (const auto& c : LayoutCases()) {
        SCOPED_TRACE(c.name);
        const std::string text = Render(c.records, c.lineEnd, c.finalLineEnd);
        const std::string packed = Gzip(text);
        for (size_t bufferSize : {size_t{16}, size_t{1000}}) {
            SCOPED_TRACE(bufferSize);
            EXPECT_TRUE(ReadAll(InMemory("r.fq", text), 7, true, CommonCode::ReadFormat::fastq, bufferSize) ==
                        c.records);
            EXPECT_TRUE(ReadAll(InMemory("r.fq.gz", packed), 7, true, CommonCode::ReadFormat::fastq, bufferSize) ==
                        c.records);
        }
    }
}

// Empty lines land in Sequences that never held anything (no storage at all) without touching memory.
TEST(BufferedReader, EmptyLinesIntoSequencesWithoutStorage) {
    const struct {
        CommonCode::ReadFormat format;
        const char* text;
        std::vector<FastqRecord> expected;
    } cases[] = {
        {CommonCode::ReadFormat::fastq, "@a\n\n+\n\n", {{"@a", "", "+", ""}}},
        {CommonCode::ReadFormat::fasta, ">x\n\n>\n", {{">x", "", "", ""}, {">", "", "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BufferedReader reader(c.format, InMemory("r", c.text));
        std::vector<Sequence> headers(4), seqs(4), qualHeaders(4), quals(4);
        const int32_t n = reader.ReadReads(4, headers, seqs, &qualHeaders, &quals);
        std::vector<FastqRecord> read;
        for (int32_t i = 0; i < n; ++i)
            read.push_back(
                {headers[i].ToString(), seqs[i].ToString(), qualHeaders[i].ToString(), quals[i].ToString()});
        EXPECT_TRUE(read == c.expected);
    }
}

TEST(BufferedReaderFastq, WithoutQualityArraysOnlyHeadersAndBases) {
    auto records = MakeRecords(11, 4000, 100, 150);
    auto read = ReadAll(InMemory("r.fq", Render(records)), 1000, false);
    ASSERT_EQ(read.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(read[i].header, records[i].header);
        EXPECT_EQ(read[i].bases, records[i].bases);
    }
}

TEST(BufferedReaderFastq, SpanLongerThanCapacityGrowsByFifty) {
    std::string header = "@" + std::string(119, 'h');
    BufferedReader reader(CommonCode::ReadFormat::fastq, InMemory("r.fq", header + "\nAC\n+\nII\n"));
    std::vector<Sequence> headers(1, Sequence(100)), seqs(1, Sequence(300));
    ASSERT_EQ(reader.ReadReads(1, headers, seqs, nullptr, nullptr), 1);
    EXPECT_EQ(headers[0].Capacity, 170);
    EXPECT_EQ(headers[0].ToString(), header);
    EXPECT_EQ(seqs[0].Capacity, 300);
}

TEST(BufferedReaderGzip, MultiMemberReadsWhole) {
    auto records = MakeRecords(12, 8000, 100, 150);
    std::string text = Render(records);
    // Members split at arbitrary points, inside lines and records, as well as empty members (bgzip's end).
    std::vector<std::string> pieces = {text.substr(0, 1),           text.substr(1, 777777), "",
                                       text.substr(777778, 600001), text.substr(1377779),   ""};
    std::string packed;
    for (const std::string& piece : pieces)
        packed += Gzip(piece);
    EXPECT_TRUE(ReadAll(InMemory("r.fq.bgz", packed), 1000) == records);
}

std::string ErrorOf(std::unique_ptr<ByteSource> source, CommonCode::ReadFormat format = CommonCode::ReadFormat::fastq,
                    size_t bufferSize = BufferedReader::defaultBufferSize) {
    try {
        ReadAll(std::move(source), 1000, true, format, bufferSize);
    } catch (const VarnokError& e) {
        return e.what();
    }
    return "no error";
}

// The same through a file of that name and those bytes.
std::string ErrorOfFile(const std::string& fn, CommonCode::ReadFormat format = CommonCode::ReadFormat::fastq) {
    try {
        BufferedReader reader(format, fn);
        std::vector<Sequence> headers(1000), seqs(1000);
        while (reader.ReadReads(1000, headers, seqs, nullptr, nullptr) > 0) {
        }
    } catch (const VarnokError& e) {
        return e.what();
    }
    return "no error";
}

TEST(BufferedReaderGzip, CorruptOrTruncatedStreamNamesFile) {
    TestSupport::SeqTestDir dir;
    std::string gz = TestSupport::SeqTestDir::Gzip(Render(MakeRecords(13, 20000, 100, 150)));
    std::string truncated = dir.Write("cut.fq.gz", gz.substr(0, gz.size() / 2));
    EXPECT_EQ(ErrorOfFile(truncated), truncated + ": truncated gzip stream");
    std::string trailerCut = dir.Write("trailer.fq.gz", gz.substr(0, gz.size() - 3));
    EXPECT_EQ(ErrorOfFile(trailerCut), trailerCut + ": truncated gzip stream");
    std::string damaged = gz;
    for (size_t i = 1000; i < 1100; ++i)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    std::string corrupt = dir.Write("bad.fq.gz", damaged);
    EXPECT_EQ(ErrorOfFile(corrupt).rfind(corrupt + ": corrupt gzip data", 0), 0u) << ErrorOfFile(corrupt);
}

TEST(BufferedReaderFastq, MalformedRecordsNameFileAndRecord) {
    auto records = MakeRecords(14, 6000, 100, 150); // past the first buffer half, so numbering spans fills
    struct Case {
        const char* name;
        size_t recordIdx;
        std::function<void(std::vector<FastqRecord>&)> damage;
        std::string message;
    } cases[] = {
        {"badHeader", 4321, [](auto& r) { r[4321].header[0] = '>'; }, "header does not start with '@'"},
        {"badPlus", 17, [](auto& r) { r[17].qualHeader = "-"; }, "third line does not start with '+'"},
        {"shortQuals", 5999, [](auto& r) { r[5999].quals.pop_back(); }, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = records;
        c.damage(bad);
        std::string message = c.message.empty()
                                  ? "quality length " + std::to_string(bad[c.recordIdx].quals.size()) +
                                        " differs from sequence length " +
                                        std::to_string(bad[c.recordIdx].bases.size())
                                  : c.message;
        std::string expected = ": record " + std::to_string(c.recordIdx + 1) + ": " + message;
        EXPECT_EQ(ErrorOf(InMemory("bad.fq", Render(bad))), "bad.fq" + expected);
        EXPECT_EQ(ErrorOf(InMemory("bad.fq.gz", Gzip(Render(bad)))), "bad.fq.gz" + expected);
    }
}

TEST(BufferedReaderFastq, FileEndingInsideRecordNamesIt) {
    auto records = MakeRecords(15, 5000, 100, 150);
    std::string text = Render(records);
    const std::string lastHeader = records.back().header + "\n";
    size_t lastStart = text.size() - Render({records.back()}).size();
    for (size_t cut :
         {lastStart + 1, lastStart + lastHeader.size(), text.size() - records.back().quals.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(ErrorOf(InMemory("cut.fq", text.substr(0, cut))),
                  "cut.fq: record 5000: file ends inside the record");
    }
    // Blank lines after the last record are no record at all, however many there are and wherever the
    // buffers end.
    for (const std::string blank : {"\n\r\n", "\n\n\n\n", "\n \n\t\n\r\n\n\n\n\n\n  "})
        for (size_t bufferSize : {size_t{16}, BufferedReader::defaultBufferSize}) {
            SCOPED_TRACE(testing::Message() << blank.size() << " blank characters, buffer " << bufferSize);
            EXPECT_TRUE(ReadAll(InMemory("blank.fq", text + blank), 1000, true, CommonCode::ReadFormat::fastq,
                                bufferSize) == records);
            EXPECT_TRUE(
                ReadAll(InMemory("blank.fq", blank), 1000, true, CommonCode::ReadFormat::fastq, bufferSize).empty());
        }
    // A zero byte is no white space: after the last record it starts one that the file ends inside.
    EXPECT_EQ(ErrorOf(InMemory("zero.fq", text + std::string("\n\0\n", 3))),
              "zero.fq: record 5001: file ends inside the record");
}

// Blank lines (nothing but spaces, tabs and CRs) between records are passed over, however many and wherever
// the buffers end; a record's own empty lines stay its lines, and records are numbered without them.
TEST(BufferedReaderFastq, BlankLinesBetweenRecordsArePassedOver) {
    const std::string blanks[] = {"", "\n", "\r\n", " \t\n\n", std::string(3000, '\n'), "  \r\n\t\t\n"};
    auto records = MakeRecords(21, 4000, 50, 150);
    records[7].bases = records[7].quals = ""; // empty lines of a record, followed by blank lines
    std::string text;
    for (size_t i = 0; i < records.size(); ++i)
        text += blanks[i % std::size(blanks)] + Render({records[i]});
    for (size_t bufferSize : {size_t{16}, size_t{1000}, BufferedReader::defaultBufferSize}) {
        SCOPED_TRACE(bufferSize);
        EXPECT_TRUE(ReadAll(InMemory("r.fq", text), 1000, true, CommonCode::ReadFormat::fastq, bufferSize) ==
                    records);
        EXPECT_TRUE(ReadAll(InMemory("r.fq.gz", Gzip(text)), 7, true, CommonCode::ReadFormat::fastq, bufferSize) ==
                    records);
    }
    const struct {
        std::string text, error;
    } faults[] = {
        {Render({records[0]}) + "\n\n" + Render({records[1]}) + "\n \n@x\nAC\n+\nI\n",
         "r.fq: record 3: quality length 1 differs from sequence length 2"},
        {Render({records[0]}) + "\n\n\n@x\nAC\n", "r.fq: record 2: file ends inside the record"},
        {Render({records[0]}) + "\n\nx\nAC\n+\nII\n", "r.fq: record 2: header does not start with '@'"},
    };
    for (const auto& f : faults)
        for (size_t bufferSize : {size_t{16}, BufferedReader::defaultBufferSize}) {
            SCOPED_TRACE(f.error);
            EXPECT_EQ(ErrorOf(InMemory("r.fq", f.text), CommonCode::ReadFormat::fastq, bufferSize), f.error);
        }
}

// A text of prefix, then fill characters made as they are read, up to length bytes in all: a line that
// does not end within what a reader may hold. handedOut counts the bytes read.
class GeneratedText final : public ByteSource {
public:
    GeneratedText(std::string prefix, char fill, int64_t length, int64_t& handedOut)
        : prefix(std::move(prefix)), fill(fill), length(length), handedOut(handedOut) {}
    size_t Read(char* data, size_t wanted) override {
        size_t n = 0;
        for (; n < wanted && position < length; ++n, ++position)
            data[n] =
                position < static_cast<int64_t>(prefix.size()) ? prefix[static_cast<size_t>(position)] : fill;
        handedOut += static_cast<int64_t>(n);
        return n;
    }
    const std::string& Name() const override { return name; }

private:
    std::string name = "long.fq", prefix;
    char fill;
    int64_t length, position = 0;
    int64_t& handedOut;
};

// A line longer than the longest FASTQ line stops the reader with one line naming the record, after it has
// read (and held) a bounded amount, through both ways of reading; lines up to that length are records.
TEST(BufferedReaderFastq, LineLongerThanTheLongestStopsTheReader) {
    constexpr int64_t longest = BufferedReader::maxFastqLineLength;
    const std::string error = "long.fq: record 2: line longer than " + std::to_string(longest) + " bytes";
    const std::string first = "@r1\nACGT\n+\nIIII\n";
    const std::string longRead =
        "@r2\n" + std::string(longest, 'A') + "\n+\n" + std::string(longest, 'I') + "\n";
    const struct {
        const char* name;
        std::string prefix;
        char fill;
    } cases[] = {
        {"header", first + "@r2 ", 'x'},
        {"bases", first + "@r2\n", 'A'},
        {"qualities", first + "@r2\nACGT\n+\n", 'I'},
        {"blank line", first + "\n", ' '},
    };
    constexpr int64_t generated = int64_t{1} << 30; // far more than a reader may hold
    for (const auto& c : cases)
        for (const bool batches : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (batches ? ", batches" : ", reads"));
            int64_t handedOut = 0;
            try {
                BufferedReader reader(CommonCode::ReadFormat::fastq, std::make_unique<GeneratedText>(
                                                                 c.prefix, c.fill, generated, handedOut));
                std::vector<Sequence> headers(10), seqs(10);
                CommonCode::ReadBatch batch(1000, 10);
                while (batches ? reader.FillBatch(batch, 24) > 0
                               : reader.ReadReads(10, headers, seqs, nullptr, nullptr) > 0) {
                }
                ADD_FAILURE() << "no error";
            } catch (const VarnokError& e) {
                EXPECT_EQ(e.what(), error);
            }
            EXPECT_LT(handedOut, 8 * longest);
        }
    // The longest lines are read, also in a buffer grown for them; one byte more is refused even when the
    // buffer already has room for it.
    EXPECT_TRUE(
        ReadAll(InMemory("long.fq", first + longRead), 10) ==
        (std::vector<FastqRecord>{{"@r1", "ACGT", "+", "IIII"},
                                  {"@r2", std::string(longest, 'A'), "+", std::string(longest, 'I')}}));
    const std::string tooLong = "@r3 " + std::string(longest, 'x') + "\nA\n+\nI\n";
    EXPECT_EQ(ErrorOf(InMemory("long.fq", first + longRead + tooLong)),
              "long.fq: record 3: line longer than " + std::to_string(longest) + " bytes");
}

// With a room for long records, a reader grows its halves past its own only within the room, which one
// reader holds at a time until it is closed: records that fit it are read as without one, a record that
// does not stops the reader naming its size and the budget the room's owner says would hold it (the line
// limit still comes first for a line that never ends), and a reader closed gives the room back.
TEST(BufferedReaderFastq, ARoomForLongRecordsBoundsTheGrownHalves) {
    using CommonCode::RecordRoom;
    const std::string first = "@r1\nACGT\n+\nIIII\n";
    const auto record = [](const char* name, size_t length) {
        return std::string("@") + name + "\n" + std::string(length, 'C') + "\n+\n" +
               std::string(length, 'I') + "\n";
    };
    // 2 MB: a half grows to 4 MB (5 MB beyond the halves' own while the old one is copied), within the room;
    // 6 MB: one grows to 8 MB, past it.
    const std::string twoMb = first + record("r2", 1000000) + first;
    const std::string sixMb = first + record("r2", 3000000) + first;
    constexpr int64_t MiB = int64_t{1} << 20;
    std::vector<int64_t> asked;
    RecordRoom room(8 * MiB, [&](int64_t needed) {
        asked.push_back(needed);
        return needed * 10;
    });
    const auto read = [&](const std::string& text) {
        BufferedReader reader(CommonCode::ReadFormat::fastq, InMemory("long.fq", text), halfBuffer, &room);
        std::vector<Sequence> headers(10), seqs(10);
        int32_t records = 0;
        for (int32_t n; (n = reader.ReadReads(10, headers, seqs, nullptr, nullptr)) > 0;)
            records += n;
        return records;
    };
    EXPECT_EQ(read(twoMb), 3);
    // Closed: the room is free for another holder.
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(room.Take(&room, stop));
    room.Give(&room);
    try {
        read(sixMb);
        ADD_FAILURE() << "no error";
    } catch (const CommonCode::BudgetTooSmallError& e) {
        EXPECT_EQ(e.reason, CommonCode::BudgetTooSmallError::Reason::longRecord);
        ASSERT_EQ(asked.size(), 1u);
        // Both halves at twice the record (its four lines) and a half, the old one beside the one grown.
        constexpr int64_t grown = 2 * (4 + 3000000 + 1 + 2 + 3000000 + 1 + int64_t{halfBuffer});
        EXPECT_EQ(asked[0], 2 * grown + grown / 2 - 2 * int64_t{halfBuffer});
        EXPECT_EQ(e.neededBytes, asked[0] * 10);
        EXPECT_EQ(
            std::string(e.what()),
            "long.fq: record 2 of 6 MiB needs 32 MiB of buffers, more than the memory budget leaves for long "
            "records");
    }
    EXPECT_TRUE(room.Take(&room, stop)) << "a reader that failed gave the room back";
    room.Give(&room);
    const std::string endless = first + "@r2\n" + std::string(BufferedReader::maxFastqLineLength + 10, 'A');
    try {
        read(endless);
        ADD_FAILURE() << "no error";
    } catch (const CommonCode::BudgetTooSmallError&) {
        ADD_FAILURE() << "the budget blamed for a line that never ends";
    } catch (const VarnokError& e) {
        EXPECT_EQ(std::string(e.what()), "long.fq: record 2: line longer than " +
                                             std::to_string(BufferedReader::maxFastqLineLength) + " bytes");
    }
}

// One reader at a time holds the room: another waits for it (and gives up when told to stop).
TEST(RecordRoomTest, OneHolderAtATime) {
    CommonCode::RecordRoom room(1, [](int64_t needed) { return needed; });
    const std::atomic<bool> go{false}, stop{true};
    int a = 0, b = 0;
    EXPECT_TRUE(room.Take(&a, go));
    EXPECT_TRUE(room.Take(&a, go)) << "its holder takes it again at once";
    EXPECT_FALSE(room.Take(&b, stop));
    room.Give(&b); // not the holder: nothing changes
    EXPECT_FALSE(room.Take(&b, stop));
    std::thread waiter([&] { EXPECT_TRUE(room.Take(&b, go)); });
    room.Give(&a);
    waiter.join();
    EXPECT_FALSE(room.Take(&a, stop));
    room.Give(&b);
    EXPECT_TRUE(room.Take(&a, stop));
}

TEST(BufferedReaderFasta, ReadThroughRecordReader) {
    auto read = ReadAll(InMemory("r.fa", ">a\nACG\nT\n>b\n\nGG \n>c\n"), 2, false, CommonCode::ReadFormat::fasta);
    std::vector<FastqRecord> expected = {{">a", "ACGT", "", ""}, {">b", "GG", "", ""}, {">c", "", "", ""}};
    EXPECT_TRUE(read == expected);
    // Trailing white space is cut from a line ending in a space, but zero bytes before it stay.
    expected = {{">z", std::string("AC\0\0", 4), "", ""}};
    EXPECT_TRUE(ReadAll(InMemory("z.fa", std::string(">z\nAC\0\0 \t \n", 11)), 2, false,
                        CommonCode::ReadFormat::fasta) == expected);
}

// Gzipped FASTA is decompressed ahead of the record reader; the records are those of the plain file.
TEST(BufferedReaderFasta, GzipReadAheadMatchesPlain) {
    TestSupport::ReadSimulator sim(19);
    std::string text;
    std::vector<FastqRecord> expected;
    for (int i = 0; i < 3000; ++i) {
        std::string bases = sim.RandomBases(100 + static_cast<size_t>(i % 700));
        text += ">r" + std::to_string(i) + "\n";
        for (size_t p = 0; p < bases.size(); p += 60)
            text += bases.substr(p, 60) + "\n";
        expected.push_back({">r" + std::to_string(i), bases, "", ""});
    }
    EXPECT_TRUE(ReadAll(InMemory("r.fa", text), 1000, false, CommonCode::ReadFormat::fasta) == expected);
    const std::string packed = Gzip(text.substr(0, 500000)) + Gzip(text.substr(500000));
    EXPECT_TRUE(ReadAll(InMemory("r.fa.gz", packed), 1000, false, CommonCode::ReadFormat::fasta) == expected);
    const std::string gz = Gzip(text);
    EXPECT_EQ(ErrorOf(InMemory("cut.fa.gz", gz.substr(0, gz.size() * 2 / 3)), CommonCode::ReadFormat::fasta),
              "cut.fa.gz: truncated gzip stream");
    // Lines, compressed input and read-ahead blocks far smaller than a record give the same records.
    for (size_t bufferSize : {size_t{16}, size_t{1000}}) {
        SCOPED_TRACE(bufferSize);
        EXPECT_TRUE(ReadAll(InMemory("r.fa.gz", packed), 7, false, CommonCode::ReadFormat::fasta, bufferSize) ==
                    expected);
    }
}

// Without a format option each file's format comes from its own first character.
TEST(BufferedReaderMixed, EachFileReadInItsOwnFormat) {
    TestSupport::SeqTestDir dir;
    auto fastq = MakeRecords(16, 3000, 100, 150);
    std::string fasta = ">x\nACGTACGT\nAC\n>y\nTTT\n";
    std::vector<std::string> files = {
        dir.Write("1.fa", fasta),          dir.WriteGzip("2.fq.gz", {Render(fastq)}),
        dir.WriteGzip("3.fa.gz", {fasta}), dir.Write("4.fq", Render(fastq)),
        dir.Write("5.txt", "ACGT\n"),      dir.Write("6.fq", "")};
    std::vector<size_t> expectedReads = {2, 3000, 2, 3000, 0, 0};
    using CommonCode::ReadFormat;
    const std::vector<ReadFormat> expectedFormats = {ReadFormat::fasta,   ReadFormat::fastq,   ReadFormat::fasta,
                                                     ReadFormat::fastq,   ReadFormat::unknown, ReadFormat::unknown};
    for (size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(files[f]);
        const ReadFormat format = SeqFiles::DetermineFileFormat(files[f]);
        EXPECT_EQ(format, expectedFormats[f]);
        auto read = ReadAll(std::make_unique<CommonCode::FdFile>(files[f]), 1000, false, format);
        ASSERT_EQ(read.size(), expectedReads[f]);
        if (format == ReadFormat::fasta) {
            EXPECT_EQ(read[0].bases + read[1].bases, "ACGTACGTACTTT");
        } else if (format == ReadFormat::fastq) {
            for (size_t i = 0; i < read.size(); ++i)
                EXPECT_EQ(read[i].bases, fastq[i].bases);
        }
    }
}

// Counting threads share one reader under its lock, as the driver runs them.
TEST(BufferedReaderConcurrent, ThreadsUnderTheLockSeeEveryRecordOnce) {
    auto records = MakeRecords(17, 20000, 50, 150);
    for (bool gz : {false, true}) {
        SCOPED_TRACE(gz);
        BufferedReader reader(CommonCode::ReadFormat::fastq,
                              InMemory("r.fq", gz ? Gzip(Render(records)) : Render(records)));
        constexpr int noThreads = 4;
        std::vector<std::vector<std::string>> seen(noThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < noThreads; ++t)
            threads.emplace_back([&, t] {
                std::vector<Sequence> headers(100, Sequence(100)), seqs(100, Sequence(300));
                for (;;) {
                    int32_t n;
                    {
                        std::lock_guard<std::mutex> guard(reader.readerLock);
                        n = reader.ReadReads(100, headers, seqs, nullptr, nullptr);
                    }
                    for (int32_t i = 0; i < n; ++i)
                        seen[t].push_back(headers[i].ToString() + seqs[i].ToString());
                    if (n < 100) break;
                }
            });
        for (auto& th : threads)
            th.join();
        reader.Close();
        std::vector<std::string> all, expected;
        for (auto& s : seen)
            all.insert(all.end(), s.begin(), s.end());
        for (auto& r : records)
            expected.push_back(r.header + r.bases);
        std::sort(all.begin(), all.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(all == expected);
    }
}

TEST(BufferedReaderFastq, CloseWithFillInFlightAndEarlyDestruction) {
    const std::string text = Render(MakeRecords(18, 20000, 100, 150));
    std::vector<Sequence> headers(10), seqs(10);
    {
        BufferedReader reader(CommonCode::ReadFormat::fastq, InMemory("r.fq", text));
        EXPECT_EQ(reader.ReadReads(10, headers, seqs, nullptr, nullptr), 10);
        reader.Close();
    }
    // Destroyed with its first fill possibly running.
    { BufferedReader reader(CommonCode::ReadFormat::fastq, InMemory("r.fq", text)); }
}

TEST(BufferedReader, MissingFileNamesIt) {
    TestSupport::SeqTestDir dir;
    std::string fn = dir.Path("none.fq");
    EXPECT_EQ(ErrorOfFile(fn).rfind(fn + ": cannot open", 0), 0u);
}

} // namespace
