#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "seqio/ByteSource.h"
#include "seqio/ReadBatch.h"
#include "seqio/ReadFormat.h"
#include "seqio/RecordRoom.h"
#include "seqio/Sequence.h"

namespace CommonCode {

// Reads batches of reads from one file (or other byte source), shared by the counting threads of that file.
// Callers hold readerLock around ReadReads. Malformed input and read errors throw VarnokError naming the
// file. FASTQ is cut out of a double buffer (halves of bufferSize characters, grown for longer records) that
// a background thread fills, and decompresses, while the other half is parsed; other formats go through
// SeqFiles::ReadReads (compressed files decompressed one block ahead). A format code other than 1 or 2
// delivers no reads.
class BufferedReader {
public:
    static constexpr size_t defaultBufferSize = 1000000;
    // The longest line of a FASTQ record, in bytes: a nanopore read of several Mbp fits with room to spare,
    // while a line that never ends (a damaged or hostile file) stops the run with "FILE: record N: line
    // longer than ... bytes" once the buffer holds this much of it, not when memory runs out.
    static constexpr int64_t maxFastqLineLength = int64_t{8} << 20;

    // fileFormat: fasta or fastq, which the file's first character must agree with, or fromStart to take
    // the one it gives (SeqFiles::SettleFormat). Opens readsFN (compression detected by its magic
    // bytes). bytesRead (when given) counts the bytes read from readsFN as they are
    // read, compressed bytes for a compressed file: the share of the file read so far, for progress reports.
    // bufferSize (at least 16) also caps the line buffer, the compressed input chunk and the read-ahead block
    // under the reader, so that a small one (in tests) makes records and lines cross the ends of all of them.
    // recordRoom (when given): where the FASTQ buffer halves grow beyond bufferSize each for a long
    // record; without one they grow as the record needs.
    BufferedReader(ReadFormat fileFormat, const std::string& readsFN,
                   std::atomic<int64_t>* bytesRead = nullptr, size_t bufferSize = defaultBufferSize,
                   RecordRoom* recordRoom = nullptr);
    // The same over reads (not null; compression detected by its magic bytes), whose Name() the messages
    // give as the file's name.
    BufferedReader(ReadFormat fileFormat, std::unique_ptr<ByteSource> reads,
                   size_t bufferSize = defaultBufferSize, RecordRoom* recordRoom = nullptr);
    ~BufferedReader();
    BufferedReader(const BufferedReader&) = delete;
    BufferedReader& operator=(const BufferedReader&) = delete;

    // Fills entries 0..n-1 with the next reads in file order and returns n; n < readsWanted only at the end
    // of the file. qualHeaders and quals may be null when not wanted.
    int32_t ReadReads(int32_t readsWanted, std::vector<Sequence>& readHeaders,
                      std::vector<Sequence>& readSeqs, std::vector<Sequence>* qualHeaders,
                      std::vector<Sequence>* quals);
    // Fills batch (cleared first) with the next bases in file order: whole records while they fit, and
    // records that do not fit cut into windows overlapping by overlap bases (k - 1; less than
    // batch.MaxBases()), carried on by the next call. Returns the pieces delivered, 0 only at the end of
    // the file. Memory stays bounded by the batch for FASTA however long its records and lines; a FASTQ
    // record is held whole in the reader's buffer (each line at most maxFastqLineLength). Not to be mixed
    // with ReadReads on one reader.
    int32_t FillBatch(ReadBatch& batch, int32_t overlap);
    void Close();
    // After Close: a line for the user about bytes ignored at the end of the reads file, or empty.
    const std::string& Warning() const;

    std::mutex readerLock;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace CommonCode
