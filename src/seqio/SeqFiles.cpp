/*
 * Reads FASTA and FASTQ records from a text reader into reusable Sequence buffers and writes
 * records back out. ReadRead and ReadReads go through ReadRecord, which picks the routine by
 * format code and tells through hasQuals whether qualities came along. The reader's recordsRead
 * moves on once a record is complete, and error messages take their record number from it. The
 * format should be settled before reading, since an unknown code looks like the end of input. The
 * writers branch on the same codes, and the remaining helpers judge quality offset, line ends and
 * output paths.
 */
#include "seqio/SeqFiles.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <limits>
#include <system_error>
#include <unistd.h>

#include "platform/VarnokError.h"
#include "seqio/FastqRecordCheck.h"
#include "seqio/InputKind.h"

namespace CommonCode {

namespace {

// A FASTA line whose last character is a space loses all its trailing white space; a tab alone stays.
std::string_view TrimFastaLine(std::string_view line) {
    // "ACGT\t " becomes "ACGT", while "ACGT\t" is returned whole because its last character is a
    // tab.
    if (line.empty() || line.back() != ' ') return line;
    size_t n = line.size();
    // Not strchr: it finds a zero byte too (the terminator), and a zero byte is no white space.
    while (n > 0 && std::string_view(" \t\r\n\v\f").find(line[n - 1]) != std::string_view::npos)
        --n;
    return line.substr(0, n);
}

void SetTo(Sequence& s, std::string_view text) {
    if (static_cast<int32_t>(text.size()) > s.Capacity) s.Resize(static_cast<int32_t>(text.size()));
    // An empty text may come with a null pointer, and a Sequence of no capacity has one: no copy then.
    if (!text.empty()) std::memcpy(s.Bases.data(), text.data(), text.size());
    s.Length = static_cast<int32_t>(text.size());
}

// A Sequence holds at most this many characters (its length is a signed 32-bit number).
constexpr int64_t maxSequenceLength = std::numeric_limits<int32_t>::max();

// Whole chromosomes arrive line by line, so the bases buffer grows by doubling, not by fixed steps; the
// doubling stops at the longest possible sequence. needed is at most maxSequenceLength (callers check).
void AppendTo(Sequence& s, std::string_view text) {
    // Added in 64 bits, since two 32-bit lengths can overflow. With Capacity 1000, Length 990 and
    // 60 new characters, needed is 1050 and the buffer grows to 2000. Resize has to keep the
    // characters already held, as the new text goes after them.
    const int64_t needed = static_cast<int64_t>(s.Length) + static_cast<int64_t>(text.size());
    if (needed > s.Capacity)
        s.Resize(static_cast<int32_t>(
            std::min(maxSequenceLength, std::max<int64_t>(needed, 2 * int64_t{s.Capacity}))));
    std::memcpy(s.Bases.data() + s.Length, text.data(), text.size());
    s.Length = static_cast<int32_t>(needed);
}

[[noreturn]] void RecordError(const FdTextReader& reads, int64_t recordNo, const std::string& cause) {
    throw VarnokError(reads.FileName() + ": record " + std::to_string(recordNo) + ": " + cause);
}

std::optional<std::string> ToOptional(const Sequence& s, bool present) {
    if (!present) return std::nullopt;
    return s.ToString();
}

} // namespace

int32_t SeqFiles::DetermineFileFormat(const std::string& fileName) {
    FdTextReader reads(fileName);
    return InputKind::FormatOf(reads.Peek());
}

int32_t SeqFiles::SettleFormat(FdTextReader& reads, int32_t givenFormat) {
    const int first = reads.Peek();
    // An empty text has no first character to judge. Calling it FASTA gives the caller a usable
    // code, and reading then simply finds no records.
    if (first < 0) return givenFormat == formatFromStart ? formatFasta : givenFormat;
    const int32_t format = InputKind::FormatOf(first);
    // Tested before the comparison with givenFormat, so unreadable input is reported as such even
    // when the caller named a format.
    if (format == formatUnknown)
        throw VarnokError(reads.FileName() + ": " + WhyNotReads(reads) +
                          ", neither FASTA ('>') nor FASTQ ('@')");
    if (givenFormat != formatFromStart && format != givenFormat)
        throw VarnokError(reads.FileName() + ": given as " + InputKind::FormatName(givenFormat) +
                          ", but its first record begins with '" + static_cast<char>(first) + "' (" +
                          InputKind::FormatName(format) + ")");
    return format;
}

std::string SeqFiles::WhyNotReads(FdTextReader& reads) {
    return InputKind::WhyNotReads(reads.PeekText(64));
}

bool SeqFiles::ReadFASTA(FdTextReader& reads, bool addSpace, Sequence& readHeader, Sequence& seq) {
    std::string_view line;
    // The reader must stand at a header line: this line is taken as the header without a look at
    // its first character. The loop below keeps to that by stopping in front of the next '>'.
    if (!reads.ReadLine(line)) return false;
    SetTo(readHeader, TrimFastaLine(line));
    seq.Length = 0;
    // Sequence lines run up to the next '>' line; a header followed at once by another header has no bases.
    for (int c = reads.Peek(); c >= 0 && c != '>'; c = reads.Peek()) {
        reads.ReadLine(line);
        line = TrimFastaLine(line);
        // Tested after trimming, so a line of spaces alone adds nothing, not even the separator.
        if (line.empty()) continue;
        // Checked before appending, in 64 bits and with the separator counted, because AppendTo
        // relies on the total fitting a Sequence. The record in hand is not yet counted, hence the
        // + 1 in its number.
        if (static_cast<int64_t>(seq.Length) + static_cast<int64_t>(line.size()) + (addSpace ? 1 : 0) >
            maxSequenceLength)
            RecordError(reads, reads.recordsRead + 1,
                        "sequence longer than " + std::to_string(maxSequenceLength) +
                            " characters, the most one record may hold");
        AppendTo(seq, line);
        // Keeps the last value of one line apart from the first of the next: "30 31" and "32" join
        // as "30 31 32 ", not "30 3132 ".
        if (addSpace) AppendTo(seq, " ");
    }
    ++reads.recordsRead;
    return true;
}

std::optional<std::string> SeqFiles::ReadFASTA(FdTextReader& reads, bool addSpace, std::string& readHeader) {
    Sequence header, seq;
    readHeader.clear();
    if (!ReadFASTA(reads, addSpace, header, seq)) return std::nullopt;
    readHeader = header.ToString();
    return seq.ToString();
}

bool SeqFiles::ReadFastqRecord(FdTextReader& reads, Sequence& readHeader, Sequence& read,
                               Sequence& qualHeader, Sequence& qual) {
    std::string_view line;
    if (!reads.ReadLine(line)) return false;
    const int64_t recordNo = reads.recordsRead + 1;
    // Skips the run of blank lines. If text follows, the check is given a record with nothing in
    // it, under the number of the record that was due.
    if (line.empty()) {
        // Blank lines after the last record are tolerated; anywhere else they break the record structure.
        while (line.empty())
            if (!reads.ReadLine(line)) return false;
        FastqRecordCheck::Check(reads.FileName(), recordNo, FastqRecordLines{});
    }
    // Each line is copied before the next is read (a line lives only until the next read).
    SetTo(readHeader, line);
    // Starts at 1 for the header. If the file ends early, the buffers not reached still hold the
    // previous record's text, so this count is what tells the check that lines are missing: 3
    // means no quality line.
    int32_t noLines = 1;
    for (Sequence* next : {&read, &qualHeader, &qual}) {
        if (!reads.ReadLine(line)) break;
        SetTo(*next, line);
        ++noLines;
    }
    FastqRecordCheck::Check(reads.FileName(), recordNo,
                            {readHeader.View(), static_cast<size_t>(read.Length), qualHeader.View(),
                             static_cast<size_t>(qual.Length), noLines});
    // Moves on after the check, so a record that makes it throw is not counted.
    reads.recordsRead = recordNo;
    return true;
}

bool SeqFiles::ReadRecord(FdTextReader& reads, FdTextReader* qualsFile, int32_t readFormat,
                          Sequence& readHeader, Sequence& read, Sequence& qualHeader, Sequence& qual,
                          bool& hasQuals) {
    hasQuals = false;
    if (readFormat == formatFastq) {
        // FASTQ qualities are handed on as the characters in the file; the caller converts them
        // with its own qualBase. Those from a FASTA quality file are converted below.
        if (!ReadFastqRecord(reads, readHeader, read, qualHeader, qual)) return false;
        hasQuals = true;
        return true;
    }
    // An unsettled or unknown format returns false without reading, which callers can't tell from
    // the end of input.
    if (readFormat != formatFasta) return false;
    if (!ReadFASTA(reads, false, readHeader, read)) return false;
    // One quality record is taken for each read, which keeps the two files in step by position;
    // headers are not compared. If the quality file ends first, the read is still returned, with
    // hasQuals false.
    if (qualsFile != nullptr && ReadFASTA(*qualsFile, true, qualHeader, qual)) {
        try {
            ConvertQualsToCanonicalForm(qual, formatFasta, 0);
        } catch (const VarnokError& e) {
            // No + 1 here, unlike in ReadFASTA: the quality record has already been counted by the
            // time its values are parsed.
            RecordError(*qualsFile, qualsFile->recordsRead, e.what());
        }
        hasQuals = true;
    }
    return true;
}

std::optional<std::string> SeqFiles::ReadRead(FdTextReader& readsFile, FdTextReader* qualsFile,
                                              int32_t readFormat, std::string& readHeader,
                                              std::optional<std::string>& qualHeader,
                                              std::optional<std::string>& quals) {
    Sequence header, read, qHeader, qual;
    bool hasQuals = false;
    readHeader.clear();
    qualHeader.reset();
    quals.reset();
    // nullopt means that no record was read. A record without bases gives an empty string instead,
    // so a loop should test the optional and not the text.
    if (!ReadRecord(readsFile, qualsFile, readFormat, header, read, qHeader, qual, hasQuals))
        return std::nullopt;
    readHeader = header.ToString();
    qualHeader = ToOptional(qHeader, hasQuals);
    quals = ToOptional(qual, hasQuals);
    return read.ToString();
}

std::optional<std::string> SeqFiles::ReadRead(FdTextReader& reads, int32_t readFormat,
                                              std::string& readHeader, std::optional<std::string>& qualHeader,
                                              std::optional<std::string>& quals) {
    return ReadRead(reads, nullptr, readFormat, readHeader, qualHeader, quals);
}

std::optional<std::string> SeqFiles::ReadRead(FdTextReader& reads, int32_t readFormat, std::string& header) {
    std::optional<std::string> qualHeader, quals;
    return ReadRead(reads, nullptr, readFormat, header, qualHeader, quals);
}

std::optional<std::string> SeqFiles::ReadRead(FdTextReader& reads, int32_t readFormat) {
    std::string header;
    return ReadRead(reads, readFormat, header);
}

bool SeqFiles::ReadRead(FdTextReader& reads, FdTextReader* quals, int32_t readFormat, Sequence& readHeader,
                        Sequence& read, Sequence& qualHeader, Sequence& qual) {
    bool hasQuals = false;
    if (!ReadRecord(reads, quals, readFormat, readHeader, read, qualHeader, qual, hasQuals)) {
        // The buffers are reused from call to call, so their lengths are cleared to keep the last
        // record from showing through.
        readHeader.Length = read.Length = qualHeader.Length = qual.Length = 0;
        return false;
    }
    if (!hasQuals) qualHeader.Length = qual.Length = 0;
    // A record without bases also gives false, but its header is filled in, whereas at the end of
    // input the header length is 0.
    return read.Length > 0;
}

int32_t SeqFiles::ReadReads(int32_t readsWanted, FdTextReader& readsFile, FdTextReader* qualsFile,
                            int32_t readsFormat, std::vector<Sequence>& readHeaders,
                            std::vector<Sequence>& readSeqs, std::vector<Sequence>* qualHeaders,
                            std::vector<Sequence>* quals) {
    // Quality lines must still be read (FASTQ) or kept in step (FASTA quality file) when not wanted.
    Sequence spareQualHeader, spareQual;
    int32_t count = 0;
    for (; count < readsWanted; ++count) {
        // The arrays are indexed and never grown here, so each one passed in needs at least
        // readsWanted entries. The spare buffers are overwritten by record after record.
        Sequence& qualHeader = qualHeaders != nullptr ? (*qualHeaders)[count] : spareQualHeader;
        Sequence& qual = quals != nullptr ? (*quals)[count] : spareQual;
        bool hasQuals = false;
        if (!ReadRecord(readsFile, qualsFile, readsFormat, readHeaders[count], readSeqs[count], qualHeader,
                        qual, hasQuals))
            break;
        // Entries may hold qualities from an earlier batch; a read that came without any must not
        // keep them.
        if (!hasQuals) qualHeader.Length = qual.Length = 0;
    }
    return count;
}

void SeqFiles::ConvertQualsToCanonicalForm(Sequence& quals, int32_t readsFormat, int32_t qualBase) {
    if (readsFormat == formatFastq) {
        // With qualBase 33, 'I' (73) becomes 40. The change is made in place, so a second call on
        // the same Sequence would subtract again.
        for (int32_t i = 0; i < quals.Length; ++i)
            quals.Bases[i] = static_cast<char>(static_cast<int16_t>(quals.Bases[i] - qualBase));
        return;
    }
    // The FASTA branch shortens the Sequence as it parses: "30 5 12 " has 8 characters and ends as
    // three, with codes 30, 5 and 12.
    if (readsFormat != formatFasta || quals.Length == 0) return;
    // Values are written over the text from the front: value i never lands beyond the text it came from.
    const char* p = quals.Bases.data();
    const char* end = p + quals.Length;
    int32_t noOfValues = 0;
    while (p < end) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        const char* pieceEnd = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(end - p)));
        // The last value may have no space after it, and then runs to the end of the text.
        if (pieceEnd == nullptr) pieceEnd = end;
        int16_t value = 0;
        // std::from_chars accepts a minus sign but no plus, so a leading plus is stepped over. A
        // plus with nothing after it is left in place and fails to parse.
        const char* digits = (*p == '+' && pieceEnd - p > 1) ? p + 1 : p;
        auto [stop, ec] = std::from_chars(digits, pieceEnd, value);
        // Both tests are needed: ec catches "abc" and the out-of-range 40000, while stop catches
        // "12x", which parses as 12 and leaves the x.
        if (ec != std::errc() || stop != pieceEnd)
            throw VarnokError("quality value '" + std::string(p, pieceEnd) +
                              "' is not a decimal integer from -32768 to 32767");
        quals.Bases[noOfValues++] = static_cast<char>(value);
        p = pieceEnd;
    }
    quals.Length = noOfValues;
}

int32_t SeqFiles::ResolveFastqQualAmbiguity(const std::string& fastqReadsFN, bool& fullQualHeader) {
    fullQualHeader = true;
    // 64 stands until a quality character speaks against it, so a file without records, or with
    // high qualities alone, gives 64.
    int32_t qualBase = 64;
    FdTextReader reads(fastqReadsFN);
    std::string_view line;
    int records = 0;
    for (; records < 100; ++records) {
        // Reads header, bases and quality header into the same view, which is left holding the
        // third line for the test below. Records are taken as four lines each, without checking
        // their structure.
        if (!reads.ReadLine(line) || !reads.ReadLine(line) || !reads.ReadLine(line)) break;
        if (line == "+") fullQualHeader = false;
        if (!reads.ReadLine(line)) break;
        // One character below '@' (64) is enough, since its value would be negative with base 64:
        // '5' is 53, which gives 20 with base 33. Once 33 is found, later records are not scanned.
        if (qualBase == 64 && std::any_of(line.begin(), line.end(), [](char c) { return c < '@'; }))
            qualBase = 33;
    }
    if (records < 100)
        std::cout << "Quality offset judged from fewer than 100 reads: " << fastqReadsFN << std::endl;
    return qualBase;
}

std::string SeqFiles::LFConvention(const std::string& readsFN) {
    FdTextReader reads(readsFN);
    bool sawCR = false;
    // Stops at the first LF, so a CR further on has no effect. A text without CR or LF is read to
    // its end and gives "\n".
    for (int c = reads.ReadChar(); c >= 0 && c != '\n'; c = reads.ReadChar())
        if (c == '\r') sawCR = true;
    return sawCR ? "\r\n" : "\n";
}

namespace {

void WriteLine(BinaryWriter& writer, std::string_view text) {
    writer.Write(text.data(), text.size());
    writer.Write("\n", 1);
}

// A FASTA header holding the length tag (not at its start) is cut after the tag and given the new length.
void WriteFastaHeader(BinaryWriter& writer, std::optional<std::string_view> header, size_t length) {
    if (!header) return;
    size_t tag = header->find(SeqFiles::lengthTag);
    if (!header->empty() && tag != std::string_view::npos && tag > 0) {
        // The text after the tag is dropped along with the old number: ">r1 length=900 x" with 60
        // bases becomes ">r1 length=60". If the tag occurs twice, the first one counts.
        std::string cut(header->substr(0, tag + SeqFiles::lengthTag.size()));
        WriteLine(writer, cut + std::to_string(length));
    } else {
        WriteLine(writer, *header);
    }
}

} // namespace

void SeqFiles::WriteRead(BinaryWriter* readsFile, std::optional<std::string_view> readHeader,
                         std::optional<std::string_view> read, int32_t readFormat) {
    if (readsFile == nullptr) return;
    if (readFormat != formatFasta) {
        if (readHeader) WriteLine(*readsFile, *readHeader);
        if (read) WriteLine(*readsFile, *read);
        return;
    }
    // A missing read counts as length 0 in the header tag.
    WriteFastaHeader(*readsFile, readHeader, read ? read->size() : 0);
    if (!read) return;
    // 150 bases give lines of 60, 60 and 30, as substr stops at the end of the text. An empty read
    // writes no sequence line.
    for (size_t i = 0; i < read->size(); i += fastaLineLength)
        WriteLine(*readsFile, read->substr(i, fastaLineLength));
}

void SeqFiles::WriteQual(BinaryWriter* qualFile, std::optional<std::string_view> qualHeader,
                         std::optional<std::string_view> quals, int32_t readFormat) {
    if (qualFile == nullptr) return;
    if (readFormat == formatFasta) {
        // The tag gets the number of quality values, one per character of quals, not the length of
        // the decimal text written below.
        WriteFastaHeader(*qualFile, qualHeader, quals ? quals->size() : 0);
        if (!quals) return;
        std::string line;
        // 45 values give lines of 20, 20 and 5. The space after each value is trimmed when
        // ReadFASTA reads the line back.
        for (size_t i = 0; i < quals->size(); i += qualValuesPerLine) {
            line.clear();
            for (size_t j = i; j < std::min(quals->size(), i + qualValuesPerLine); ++j) {
                // Through unsigned char, because a plain char may be signed and would print code
                // 200 as -56.
                line += std::to_string(static_cast<unsigned char>((*quals)[j]));
                line += ' ';
            }
            WriteLine(*qualFile, line);
        }
        return;
    }
    if (qualHeader) WriteLine(*qualFile, *qualHeader);
    if (readFormat == formatFastq && quals) WriteLine(*qualFile, *quals);
}

void SeqFiles::WriteRead(BinaryWriter* readsFile, std::optional<std::string_view> header,
                         std::optional<std::string_view> read, std::optional<std::string_view> qualHeader,
                         std::optional<std::string_view> quals, int32_t readsFormat) {
    if (readsFormat == formatFastq) {
        if (readsFile == nullptr) return;
        // The order of this list is the order of lines in the file. A nullopt leaves its line out,
        // so a full four-line record needs all four texts.
        for (auto text : {header, read, qualHeader, quals})
            if (text) WriteLine(*readsFile, *text);
        return;
    }
    WriteRead(readsFile, header, read, readsFormat);
}

void SeqFiles::WriteRead(BinaryWriter* readsFile, BinaryWriter* qualsFile,
                         std::optional<std::string_view> header, std::optional<std::string_view> read,
                         std::optional<std::string_view> qualHeader, std::optional<std::string_view> quals,
                         int32_t readsFormat) {
    if (readsFormat == formatFastq) {
        // FASTQ keeps its qualities beside the bases, so qualsFile is not used here and may be
        // null.
        WriteRead(readsFile, header, read, qualHeader, quals, readsFormat);
        return;
    }
    WriteRead(readsFile, header, read, readsFormat);
    WriteQual(qualsFile, qualHeader, quals, readsFormat);
}

void SeqFiles::WriteRead(BinaryWriter* readsFile, const Sequence& header, const Sequence& read,
                         const Sequence& qualHeader, const Sequence& quals, int32_t readsFormat) {
    // A view of an empty Sequence is still a present text, not nullopt: in FASTQ it writes an
    // empty line, which keeps the record at four lines.
    WriteRead(readsFile, header.View(), read.View(), qualHeader.View(), quals.View(), readsFormat);
}

void SeqFiles::SplitFileName(const std::string& mappingFNP, std::string& dirPart, std::string& fnPart) {
    size_t separator = mappingFNP.rfind('/');
    if (separator == std::string::npos) {
        std::error_code ec;
        // With an error code, a failed lookup leaves dirPart empty instead of throwing.
        dirPart = std::filesystem::current_path(ec).string();
        fnPart = mappingFNP;
        return;
    }
    // "out/run/map.txt" gives "out/run" and "map.txt"; the separator belongs to neither part.
    dirPart = mappingFNP.substr(0, separator);
    fnPart = mappingFNP.substr(separator + 1);
}

bool SeqFiles::ValidateOutputDir(const std::string& outputDir) {
    std::string dir = outputDir;
    // One trailing slash is dropped, but "/" alone is kept, as it would otherwise become empty and
    // be refused.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return false;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        // Looks again after creating, so that true rests on a directory being there and not just
        // on the call reporting no error.
        if (ec || !std::filesystem::is_directory(dir, ec)) return false;
    }
    // Creating a file shows what permission bits may not, such as a read-only mount. The process
    // id keeps concurrent processes on one machine from using the same name.
    std::string testFN = dir + "/.varnok_write_test_" + std::to_string(::getpid());
    // O_EXCL makes the open fail if the name exists, so an existing file is neither opened nor
    // removed; the directory is then reported as not writable.
    int fd = ::open(testFN.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool closed = ::close(fd) == 0;
    // Runs even when the close failed, so the test file is not left behind for that reason.
    bool removed = ::unlink(testFN.c_str()) == 0;
    return closed && removed;
}

} // namespace CommonCode
