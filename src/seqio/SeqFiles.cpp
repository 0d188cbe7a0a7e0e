#include "seqio/SeqFiles.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

ReadFormat SeqFiles::DetermineFileFormat(const std::string& fileName) {
    FdTextReader reads(fileName);
    return InputKind::FormatOf(reads.Peek());
}

ReadFormat SeqFiles::SettleFormat(FdTextReader& reads, ReadFormat givenFormat) {
    const int first = reads.Peek();
    if (first < 0) return givenFormat == ReadFormat::fromStart ? ReadFormat::fasta : givenFormat;
    const ReadFormat format = InputKind::FormatOf(first);
    if (format == ReadFormat::unknown)
        throw VarnokError(reads.FileName() + ": " + WhyNotReads(reads) +
                          ", neither FASTA ('>') nor FASTQ ('@')");
    if (givenFormat != ReadFormat::fromStart && format != givenFormat)
        throw VarnokError(reads.FileName() + ": given as " + InputKind::FormatName(givenFormat) +
                          ", but its first record begins with '" + static_cast<char>(first) + "' (" +
                          InputKind::FormatName(format) + ")");
    return format;
}

std::string SeqFiles::WhyNotReads(FdTextReader& reads) {
    return InputKind::WhyNotReads(reads.PeekText(64));
}

bool SeqFiles::ReadFASTA(FdTextReader& reads, Sequence& readHeader, Sequence& seq) {
    std::string_view line;
    if (!reads.ReadLine(line)) return false;
    SetTo(readHeader, TrimFastaLine(line));
    seq.Length = 0;
    // Sequence lines run up to the next '>' line; a header followed at once by another header has no bases.
    for (int c = reads.Peek(); c >= 0 && c != '>'; c = reads.Peek()) {
        reads.ReadLine(line);
        line = TrimFastaLine(line);
        if (line.empty()) continue;
        if (static_cast<int64_t>(seq.Length) + static_cast<int64_t>(line.size()) > maxSequenceLength)
            RecordError(reads, reads.recordsRead + 1,
                        "sequence longer than " + std::to_string(maxSequenceLength) +
                            " characters, the most one record may hold");
        AppendTo(seq, line);
    }
    ++reads.recordsRead;
    return true;
}

bool SeqFiles::ReadFastqRecord(FdTextReader& reads, Sequence& readHeader, Sequence& read,
                               Sequence& qualHeader, Sequence& qual) {
    std::string_view line;
    // Blank lines (nothing but spaces, tabs and CRs) between records and after the last are no record.
    do {
        if (!reads.ReadLine(line)) return false;
    } while (line.find_first_not_of(" \t\r") == std::string_view::npos);
    const int64_t recordNo = reads.recordsRead + 1;
    // Each line is copied before the next is read (a line lives only until the next read).
    SetTo(readHeader, line);
    int32_t noLines = 1;
    for (Sequence* next : {&read, &qualHeader, &qual}) {
        if (!reads.ReadLine(line)) break;
        SetTo(*next, line);
        ++noLines;
    }
    FastqRecordCheck::Check(reads.FileName(), recordNo,
                            {readHeader.View(), static_cast<size_t>(read.Length), qualHeader.View(),
                             static_cast<size_t>(qual.Length), noLines});
    reads.recordsRead = recordNo;
    return true;
}

bool SeqFiles::ReadRecord(FdTextReader& reads, ReadFormat readFormat, Sequence& readHeader, Sequence& read,
                          Sequence& qualHeader, Sequence& qual, bool& hasQuals) {
    hasQuals = false;
    if (readFormat == ReadFormat::fastq) {
        if (!ReadFastqRecord(reads, readHeader, read, qualHeader, qual)) return false;
        hasQuals = true;
        return true;
    }
    if (readFormat != ReadFormat::fasta) return false;
    return ReadFASTA(reads, readHeader, read);
}

std::optional<std::string> SeqFiles::ReadRead(FdTextReader& reads, ReadFormat readFormat,
                                              std::string& readHeader, std::optional<std::string>& qualHeader,
                                              std::optional<std::string>& quals) {
    Sequence header, read, qHeader, qual;
    bool hasQuals = false;
    readHeader.clear();
    qualHeader.reset();
    quals.reset();
    if (!ReadRecord(reads, readFormat, header, read, qHeader, qual, hasQuals)) return std::nullopt;
    readHeader = header.ToString();
    qualHeader = ToOptional(qHeader, hasQuals);
    quals = ToOptional(qual, hasQuals);
    return read.ToString();
}

std::optional<std::string> SeqFiles::ReadRead(FdTextReader& reads, ReadFormat readFormat, std::string& header) {
    std::optional<std::string> qualHeader, quals;
    return ReadRead(reads, readFormat, header, qualHeader, quals);
}

std::optional<std::string> SeqFiles::ReadRead(FdTextReader& reads, ReadFormat readFormat) {
    std::string header;
    return ReadRead(reads, readFormat, header);
}

bool SeqFiles::ReadRead(FdTextReader& reads, ReadFormat readFormat, Sequence& readHeader, Sequence& read,
                        Sequence& qualHeader, Sequence& qual) {
    bool hasQuals = false;
    if (!ReadRecord(reads, readFormat, readHeader, read, qualHeader, qual, hasQuals)) {
        readHeader.Length = read.Length = qualHeader.Length = qual.Length = 0;
        return false;
    }
    if (!hasQuals) qualHeader.Length = qual.Length = 0;
    return read.Length > 0;
}

int32_t SeqFiles::ReadReads(int32_t readsWanted, FdTextReader& readsFile, ReadFormat readsFormat,
                            std::vector<Sequence>& readHeaders, std::vector<Sequence>& readSeqs,
                            std::vector<Sequence>* qualHeaders, std::vector<Sequence>* quals) {
    // Quality lines must still be read (FASTQ) when not wanted.
    Sequence spareQualHeader, spareQual;
    int32_t count = 0;
    for (; count < readsWanted; ++count) {
        Sequence& qualHeader = qualHeaders != nullptr ? (*qualHeaders)[count] : spareQualHeader;
        Sequence& qual = quals != nullptr ? (*quals)[count] : spareQual;
        bool hasQuals = false;
        if (!ReadRecord(readsFile, readsFormat, readHeaders[count], readSeqs[count], qualHeader, qual,
                        hasQuals))
            break;
        if (!hasQuals) qualHeader.Length = qual.Length = 0;
    }
    return count;
}

} // namespace CommonCode
