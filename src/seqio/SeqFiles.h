#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seqio/FdTextReader.h"
#include "seqio/ReadFormat.h"
#include "seqio/Sequence.h"

namespace CommonCode {

// Read file formats and their record readers. Format codes: 0 not recognised, 1 FASTA, 2 FASTQ.
//
// FASTA: a '>' header line (kept whole), then sequence lines up to the next '>' line, joined without
// separators; empty lines add nothing; every line whose last character is a space loses all its trailing
// white space. FASTQ: four lines per record, '@' header, bases, '+' quality header, one quality character
// per base; blank lines (nothing but spaces, tabs and CRs) between records and after the last are passed
// over.
//
// A nullable text is std::optional (nullopt is the null). Malformed FASTQ throws VarnokError
// "<file>: record <n>: <cause>". Holds no mutable state; a reader passed in is used by one thread at a time.
class SeqFiles {
public:
    // From the first character of the file (decompressed when the file is gzip; after a byte-order mark
    // and blank lines): '@' fastq, '>' fasta, else unknown (an empty file included). Throws VarnokError
    // naming the file when it cannot be opened or read.
    static ReadFormat DetermineFileFormat(const std::string& fileName);
    // The format of the text open in reads, from its first character. A given format (fasta or fastq) must
    // agree with it; an empty text agrees with any. fromStart takes the one it gives. Throws VarnokError
    // naming the file on a disagreement, or when the text is neither FASTA nor FASTQ.
    static ReadFormat SettleFormat(FdTextReader& reads, ReadFormat givenFormat);
    // Why the text open in reads, not empty and neither FASTA nor FASTQ, is not read: "binary data", or
    // "text beginning '...'".
    static std::string WhyNotReads(FdTextReader& reads);

    // The next FASTA record: its header line and its joined sequence lines, into caller-owned buffers; false
    // at the end of the file, leaving both untouched.
    static bool ReadFASTA(FdTextReader& reads, Sequence& readHeader, Sequence& seq);

    static std::optional<std::string> ReadRead(FdTextReader& reads, ReadFormat readFormat);
    static std::optional<std::string> ReadRead(FdTextReader& reads, ReadFormat readFormat, std::string& header);
    static std::optional<std::string> ReadRead(FdTextReader& reads, ReadFormat readFormat,
                                               std::string& readHeader,
                                               std::optional<std::string>& qualHeader,
                                               std::optional<std::string>& quals);
    // True when read received at least one character. At the end of input all four lengths become 0.
    static bool ReadRead(FdTextReader& reads, ReadFormat readFormat, Sequence& readHeader, Sequence& read,
                         Sequence& qualHeader, Sequence& qual);
    // Up to readsWanted records into entry i of each array; qualHeaders and quals may be null. Returns the
    // number read; entries from that number on are left as they were.
    static int32_t ReadReads(int32_t readsWanted, FdTextReader& readsFile, ReadFormat readsFormat,
                             std::vector<Sequence>& readHeaders, std::vector<Sequence>& readSeqs,
                             std::vector<Sequence>* qualHeaders, std::vector<Sequence>* quals);

private:
    static bool ReadRecord(FdTextReader& reads, ReadFormat readFormat, Sequence& readHeader, Sequence& read,
                           Sequence& qualHeader, Sequence& qual, bool& hasQuals);
    static bool ReadFastqRecord(FdTextReader& reads, Sequence& readHeader, Sequence& read,
                                Sequence& qualHeader, Sequence& qual);
};

} // namespace CommonCode
