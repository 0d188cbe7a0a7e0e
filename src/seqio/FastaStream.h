#pragma once
#include <cstdint>
#include <string>

#include "seqio/FdTextReader.h"

namespace CommonCode {

// Reads the records of a FASTA file a bounded number of bases at a time, however long their lines or the
// records: memory stays within the reader's buffer and one part of a line. The bases of a record are those
// SeqFiles::ReadFASTA joins (the lines after the header up to the next '>' line, empty lines adding nothing,
// a line whose last character is a space losing all its trailing white space), except that white space
// kept inside a record may come out as 'N': to a k-mer any non-base is alike. Used by one thread at a time.
class FastaStream {
public:
    explicit FastaStream(FdTextReader& reads) : reads(reads) {}

    // Reads past the header line of the next record (the first line of the file is taken as a header,
    // whatever it holds); false at the end of the file.
    bool StartRecord();
    int64_t HeaderBytes() const { return headerBytes; } // of the current record's header line
    // Appends up to room (> 0) bases of the current record to out and returns how many; ended becomes true
    // once the record has no more (fewer than room are returned only then).
    int64_t Append(char* out, int64_t room, bool& ended);

private:
    FdTextReader& reads;
    int64_t headerBytes = 0;
    bool midLine = false; // a line of the record has been read in part
    int64_t held = 0;     // white space at the end of what was read of the line: trimmed or kept at its end
    bool heldEndsInSpace = false;
    int64_t owed = 0;      // white space kept, still to be delivered (as 'N')
    std::string pending;   // bases read after owed white space, still to be delivered (at most one part)
    int64_t owedAfter = 0; // white space kept after pending, still to be delivered
};

} // namespace CommonCode
