#include "seqio/BufferedReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/BackgroundJob.h"
#include "platform/VarnokError.h"
#include "seqio/FastaStream.h"
#include "seqio/FastqRecordCheck.h"
#include "seqio/FdFile.h"
#include "seqio/FdTextReader.h"
#include "seqio/SeqFiles.h"

namespace CommonCode {

namespace {

// Each half of the FASTQ double buffer starts at the reader's buffer size and grows (doubling) only to
// hold a record longer than itself; grown buffers stay grown for the rest of the file.
constexpr size_t minBufferSize = 16;
// Slack given to a Sequence that has to grow for a span.
constexpr int32_t spanSlack = 50;
// A record of four lines of the longest length (and their CR LFs) fits in this much, which bounds each buffer
// half (about 32 MiB; growing one to it holds its old half as well for the copy).
constexpr int64_t maxFastqLineLength = BufferedReader::maxFastqLineLength;
constexpr size_t maxRecordBuffer = 4 * (maxFastqLineLength + 2);

// Where the four lines of one FASTQ record lie in a buffer; lengths exclude LF and a CR just before it.
struct FastqSpans {
    int64_t readHeaderIdx;
    int64_t readHeaderLen;
    int64_t readIdx;
    int64_t readLen;
    int64_t qualHeaderIdx;
    int64_t qualHeaderLen;
    int64_t qualIdx;
    int64_t qualLen;
};

// What the fill is asked to do: fill buffer bufferIdx after carrying over the other buffer's characters
// [leftoverIdx, leftoverEnd), the unfinished record at its end (none when leftoverIdx < 0).
struct FillJob {
    int32_t bufferIdx = 1;
    int64_t leftoverIdx = -1;
    int64_t leftoverEnd = 0;
};

struct FillResult {
    // Just past the last complete record and the blank lines after it (those before it are passed over
    // too), -1 when the buffer holds neither.
    int64_t endOfLastRead = -1;
    int64_t validLength = 0;
    bool endOfFile = false;
    int64_t truncatedRecordNo = 0; // the file ends inside this record (0: it does not)
    std::exception_ptr error;
    // The error is that of a record too long (a line longer than maxFastqLineLength, or a record beyond
    // the room for long records): the stream is not read on for damage.
    bool lineTooLong = false;
};

// A buffer half: its characters are left uninitialised (a file of one short record touches one page of
// it, not all of it), and growing keeps the first keep characters.
struct CharBuffer {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;

    char* data() { return bytes.get(); }
    const char* data() const { return bytes.get(); }
    char& operator[](size_t i) { return bytes[i]; }
    void Grow(size_t newSize, size_t keep) {
        auto grown = std::make_unique_for_overwrite<char[]>(newSize);
        if (keep > 0) std::memcpy(grown.get(), bytes.get(), keep);
        bytes = std::move(grown);
        size = newSize;
    }
};

// A Sequence holds at most 2^31 - 1 characters: longer lines are for FillBatch, which delivers them in
// windows.
void CopySpan(Sequence& target, const char* buffer, int64_t idx, int64_t length,
              const std::string& fileName) {
    if (length > std::numeric_limits<int32_t>::max() - spanSlack)
        throw VarnokError(fileName + ": a line of " + std::to_string(length) +
                          " characters, longer than a record read whole may be");
    const auto n = static_cast<int32_t>(length);
    if (n > target.Capacity) target.Resize(n + spanSlack);
    // An empty span into a Sequence without storage copies nothing (memcpy from null is undefined).
    if (n > 0) std::memcpy(target.Bases.data(), buffer + idx, static_cast<size_t>(n));
    target.Length = n;
}

} // namespace

struct BufferedReader::Impl {
    ReadFormat fileFormat;
    size_t bufferSize = defaultBufferSize;
    std::unique_ptr<FdTextReader> readsFile;

    // Parsing state, used by the calling thread only (callers serialise through readerLock).
    CharBuffer buffers[2];
    int64_t validLength[2] = {0, 0};
    int64_t endOfLastRead[2] = {-1, -1};
    int32_t currentBufferIdx = 0;
    int32_t previousBufferIdx = 1; // the buffer the fill in flight writes
    bool endOfFile = false;        // the last collected fill reached the end of the file
    int64_t nextReadIdx = 0;
    int64_t recordsDelivered = 0;
    int64_t truncatedRecordNo = 0;
    bool lineTooLong = false; // the fault that stopped the reader is a line longer than maxFastqLineLength
    bool fillInFlight = false;
    bool closed = false;

    // Hand-over between the calling thread and the fill thread, through the fill job's Start and Wait: the
    // job and the result are the fill's between the two and the calling thread's otherwise. The fill
    // touches only buffers[job.bufferIdx] and the other buffer's leftover tail, which the calling thread
    // never reads.
    FillJob job;
    FillResult result;
    bool fillOnThread = false; // the fill in flight runs on the fill thread, not already done by FillNow
    // Set before the fill thread is stopped, so that a fill growing its buffer for one long record gives up.
    std::atomic<bool> stopRequested{false};
    // The run's room for long records (none: halves grow as a record needs), and whether this reader holds
    // it (by the fills, one at a time, until the reader is closed).
    RecordRoom* room = nullptr;
    bool holdsRoom = false;
    alignas(64) int64_t recordsScanned = 0; // complete records seen by fills so far (one fill at a time)
    // After the members a fill uses: stopped (by the reader's destructor at the latest) before they go.
    BackgroundJob fillThread{[this] { FillBuffer(job, result); }, "fastq-fill"};

    void StartFill(const FillJob& next) {
        job = next;
        result = FillResult();
        fillThread.Start();
        fillInFlight = true;
        fillOnThread = true;
    }

    // The first fill runs on the calling thread: a file that fits in one buffer half never starts the fill
    // thread, so a run over thousands of small files does not pay a thread for each.
    void FillNow(const FillJob& first) {
        result = FillResult();
        try {
            FillBuffer(first, result);
        } catch (...) {
            result.error = std::current_exception();
        }
        fillInFlight = true;
        fillOnThread = false;
    }

    // Waits for the fill in flight; its results become those of buffer previousBufferIdx.
    void CollectFill() {
        if (fillOnThread) {
            try {
                fillThread.Wait();
            } catch (...) {
                result.error = std::current_exception();
            }
        }
        FillResult collected = std::move(result);
        fillInFlight = false;
        if (collected.error) {
            endOfFile = true;
            lineTooLong = collected.lineTooLong;
            endOfLastRead[previousBufferIdx] = -1;
            std::rethrow_exception(collected.error);
        }
        endOfLastRead[previousBufferIdx] = collected.endOfLastRead;
        validLength[previousBufferIdx] = collected.validLength;
        endOfFile = collected.endOfFile;
        truncatedRecordNo = collected.truncatedRecordNo;
    }

    void FillBuffer(const FillJob& fill, FillResult& filled) {
        CharBuffer& current = buffers[fill.bufferIdx];
        const CharBuffer& previous = buffers[1 - fill.bufferIdx];
        size_t n = 0;
        if (fill.leftoverIdx >= 0 && fill.leftoverEnd > fill.leftoverIdx) {
            n = static_cast<size_t>(fill.leftoverEnd - fill.leftoverIdx);
            if (n >= current.size)
                GrowHalf(fill.bufferIdx, n + bufferSize, 0, previous.data() + fill.leftoverIdx, n, filled);
            std::memcpy(current.data(), previous.data() + fill.leftoverIdx, n);
        }
        int64_t endOfLast = -1;
        bool eof = false;
        for (;;) {
            const size_t wanted = current.size - n;
            const size_t got = readsFile->ReadBlock(current.data() + n, wanted);
            n += got;
            eof = got < wanted;
            // A last line without LF is given one (there is room: the read came up short).
            if (eof && n > 0 && current[n - 1] != '\n') current[n++] = '\n';
            for (int64_t pos = endOfLast < 0 ? 0 : endOfLast; pos < static_cast<int64_t>(n);)
                pos =
                    SkipOverNextRead(current.data(), static_cast<int64_t>(n), pos, endOfLast, recordsScanned);
            if (eof || endOfLast >= 0) break;
            if (stopRequested.load(std::memory_order_relaxed)) {
                eof = true;
                break;
            }
            // A full buffer without one whole record, which starts at its front: make room, unless one of
            // the record's lines is already too long to be read.
            CheckLineLengths(current.data(), static_cast<int64_t>(n), filled);
            // A record whose lines pass the check fits in maxRecordBuffer: the second arm is never taken.
            GrowHalf(fill.bufferIdx,
                     current.size < maxRecordBuffer ? std::min(current.size * 2, maxRecordBuffer)
                                                    : current.size * 2,
                     n, current.data(), n, filled);
        }
        if (eof) {
            const int64_t tail = endOfLast < 0 ? 0 : endOfLast;
            for (size_t i = static_cast<size_t>(tail); i < n; ++i)
                if (std::string_view(" \t\r\n").find(current[i]) == std::string_view::npos) {
                    filled.truncatedRecordNo = recordsScanned + 1;
                    break;
                }
        }
        filled.endOfLastRead = endOfLast;
        filled.validLength = static_cast<int64_t>(n);
        filled.endOfFile = eof;
    }

    // Throws when a line of the record at the front of buffer (whole or not, the buffer ends inside the
    // record) is longer than maxFastqLineLength.
    // Grows buffer half idx to newSize, keeping its first keep characters. Past the reader's own halves
    // (bufferSize each) the growth comes out of the run's room for long records, when there is one: the
    // bytes of both halves beyond their own and, while the copy is made, the old half's. A record that
    // needs more than the room stops the reader, naming the budget whose room holds it: its length is
    // measured first (record[0..recordBytes) its start, the rest read on, as the run stops anyway), and
    // both halves are taken as grown for one like it, as a file of such records grows them.
    void GrowHalf(int32_t idx, size_t newSize, size_t keep, const char* record, size_t recordBytes,
                  FillResult& filled) {
        const auto held = static_cast<int64_t>(buffers[1 - idx].size + newSize + buffers[idx].size);
        if (room && held - static_cast<int64_t>(2 * bufferSize) > 0) {
            if (held - static_cast<int64_t>(2 * bufferSize) > room->Bytes()) {
                // A half grows by doubling, or to a leftover and a half's worth: at most to twice the
                // record and a half, the old one held beside it while copied.
                filled.lineTooLong = true;
                const int64_t length = RecordLength(record, recordBytes);
                if (length < 0) LineTooLong(recordsScanned + 1);
                const int64_t grown = std::min(2 * (length + static_cast<int64_t>(bufferSize)),
                                               static_cast<int64_t>(maxRecordBuffer + bufferSize));
                const int64_t needed = 2 * grown + grown / 2 - static_cast<int64_t>(2 * bufferSize);
                constexpr int64_t MiB = int64_t{1} << 20;
                throw BudgetTooSmallError(
                    readsFile->FileName() + ": record " + std::to_string(recordsScanned + 1) + " of " +
                        std::to_string((length + MiB - 1) / MiB) + " MiB needs " +
                        std::to_string((needed + MiB - 1) / MiB) +
                        " MiB of buffers, more than the memory budget leaves for long records",
                    BudgetTooSmallError::Reason::longRecord, room->BudgetFor(needed));
            }
            if (!holdsRoom && !room->Take(this, stopRequested))
                throw VarnokError(readsFile->FileName() +
                                  ": stopped while waiting for room for a long record");
            holdsRoom = true;
        }
        buffers[idx].Grow(newSize, keep);
    }

    // The bytes of the record that starts record[0..bytes) up to its fourth LF (or the file's end), the
    // rest read on from the file; -1 when one of its lines is longer than maxFastqLineLength.
    int64_t RecordLength(const char* record, size_t bytes) {
        int32_t lines = 0;
        int64_t length = 0, lineStart = 0;
        bool tooLong = false;
        const auto scan = [&](const char* data, size_t size) {
            for (size_t at = 0; at < size; ++at) {
                if (data[at] != '\n') continue;
                const int64_t end = length + static_cast<int64_t>(at);
                tooLong = tooLong || end - lineStart > maxFastqLineLength;
                lineStart = end + 1;
                if (++lines == 4) {
                    length = end + 1;
                    return true;
                }
            }
            length += static_cast<int64_t>(size);
            tooLong = tooLong || length - lineStart > maxFastqLineLength;
            return tooLong;
        };
        bool ended = scan(record, bytes);
        std::vector<char> block(size_t{1} << 16);
        while (!ended) {
            const size_t got = readsFile->ReadBlock(block.data(), block.size());
            ended = got == 0 || scan(block.data(), got);
        }
        return tooLong ? -1 : length;
    }

    void CheckLineLengths(const char* buffer, int64_t length, FillResult& filled) const {
        for (int64_t pos = 0; pos < length;) {
            const void* lf = std::memchr(buffer + pos, '\n', static_cast<size_t>(length - pos));
            const int64_t end = lf == nullptr ? length : static_cast<const char*>(lf) - buffer;
            if (end - pos > maxFastqLineLength) {
                filled.lineTooLong = true;
                LineTooLong(recordsScanned + 1);
            }
            pos = end + 1;
        }
    }

    [[noreturn]] void LineTooLong(int64_t recordNo) const {
        throw VarnokError(readsFile->FileName() + ": record " + std::to_string(recordNo) +
                          ": line longer than " + std::to_string(maxFastqLineLength) + " bytes");
    }

    // Where the first line at or after pos that is not blank starts, or an unfinished line (no LF below
    // limit). A blank line holds nothing but spaces, tabs and CRs: those between records are passed over.
    static int64_t SkipBlankLines(const char* buffer, int64_t pos, int64_t limit) {
        while (pos < limit) {
            // A record's header starts with '@': one look tells almost every line from a blank one.
            const char first = buffer[pos];
            if (first != '\n' && first != ' ' && first != '\t' && first != '\r') return pos;
            const void* lf = std::memchr(buffer + pos, '\n', static_cast<size_t>(limit - pos));
            if (lf == nullptr) return pos;
            const int64_t end = static_cast<const char*>(lf) - buffer;
            for (int64_t i = pos; i < end; ++i)
                if (buffer[i] != ' ' && buffer[i] != '\t' && buffer[i] != '\r') return pos;
            pos = end + 1;
        }
        return pos;
    }

    // Steps over the blank lines at bi and the record after them if all four of its LFs lie below
    // bufferLength: endOfLast moves past what was stepped over, and records counts the record. Returns where
    // the scan goes on: past the record, or bufferLength when the rest is not a whole record.
    static int64_t SkipOverNextRead(const char* buffer, int64_t bufferLength, int64_t bi, int64_t& endOfLast,
                                    int64_t& records) {
        int64_t pos = SkipBlankLines(buffer, bi, bufferLength);
        if (pos > bi) endOfLast = pos;
        for (int line = 0; line < 4; ++line) {
            if (pos == bufferLength) return bufferLength;
            const void* lf = std::memchr(buffer + pos, '\n', static_cast<size_t>(bufferLength - pos));
            if (lf == nullptr) return bufferLength;
            pos = static_cast<const char*>(lf) - buffer + 1;
        }
        endOfLast = pos;
        ++records;
        return pos;
    }

    // Locates the record at bi, known to be complete below limit (blank lines before it passed over);
    // returns the index just past it.
    static int64_t GetNextRead(const char* buffer, int64_t bi, int64_t limit, FastqSpans& spans) {
        int64_t starts[4];
        int64_t lengths[4];
        int64_t pos = bi;
        for (int line = 0; line < 4; ++line) {
            const char* lf =
                static_cast<const char*>(std::memchr(buffer + pos, '\n', static_cast<size_t>(limit - pos)));
            int64_t length = lf - (buffer + pos);
            if (length > 0 && lf[-1] == '\r') --length;
            starts[line] = pos;
            lengths[line] = length;
            pos = lf - buffer + 1;
        }
        spans = {starts[0], lengths[0], starts[1], lengths[1], starts[2], lengths[2], starts[3], lengths[3]};
        return pos;
    }

    // The next FASTQ record, checked: its spans in buffer, valid until the next call. False at the end of
    // the file. Blank lines between records and after the last are no record.
    bool NextFastqRecord(const char*& buffer, FastqSpans& s) {
        for (;;) {
            while (nextReadIdx >= endOfLastRead[currentBufferIdx]) {
                if (endOfFile) {
                    if (truncatedRecordNo > 0)
                        FastqRecordCheck::EndsInside(readsFile->FileName(), truncatedRecordNo);
                    return false;
                }
                CollectFill();
                if (!endOfFile)
                    StartFill(
                        {currentBufferIdx, endOfLastRead[previousBufferIdx], validLength[previousBufferIdx]});
                std::swap(currentBufferIdx, previousBufferIdx);
                nextReadIdx = 0;
            }
            buffer = buffers[currentBufferIdx].data();
            nextReadIdx = SkipBlankLines(buffer, nextReadIdx, endOfLastRead[currentBufferIdx]);
            if (nextReadIdx < endOfLastRead[currentBufferIdx]) break;
        }
        nextReadIdx = GetNextRead(buffer, nextReadIdx, endOfLastRead[currentBufferIdx], s);
        // A long line that happened to fit in a buffer grown for an earlier record is refused all the same.
        if (std::max({s.readHeaderLen, s.readLen, s.qualHeaderLen, s.qualLen}) > maxFastqLineLength) {
            lineTooLong = true;
            LineTooLong(recordsDelivered + 1);
        }
        FastqRecordCheck::Check(readsFile->FileName(), recordsDelivered + 1,
                                {{buffer + s.readHeaderIdx, static_cast<size_t>(s.readHeaderLen)},
                                 static_cast<size_t>(s.readLen),
                                 {buffer + s.qualHeaderIdx, static_cast<size_t>(s.qualHeaderLen)},
                                 static_cast<size_t>(s.qualLen)});
        ++recordsDelivered;
        return true;
    }

    int32_t ReadFastq(int32_t readsWanted, std::vector<Sequence>& readHeaders,
                      std::vector<Sequence>& readSeqs, std::vector<Sequence>* qualHeaders,
                      std::vector<Sequence>* quals) {
        int32_t count = 0;
        const char* buffer = nullptr;
        FastqSpans s;
        while (count < readsWanted && NextFastqRecord(buffer, s)) {
            const std::string& fn = readsFile->FileName();
            CopySpan(readHeaders[count], buffer, s.readHeaderIdx, s.readHeaderLen, fn);
            CopySpan(readSeqs[count], buffer, s.readIdx, s.readLen, fn);
            if (qualHeaders != nullptr) {
                CopySpan((*qualHeaders)[count], buffer, s.qualHeaderIdx, s.qualHeaderLen, fn);
                CopySpan((*quals)[count], buffer, s.qualIdx, s.qualLen, fn);
            }
            ++count;
        }
        return count;
    }

    // Damaged compressed data may decompress into text that breaks a record before the codec's own check
    // finds the damage (gzip's checksum comes only at the end of a member); the damage is then the cause to
    // report. Reads the rest of the file and throws the codec's error if there is one; returns if not. Not
    // after a line too long to read: the rest may never end.
    void ThrowStreamDamage() {
        if (fillInFlight) CollectFill();
        std::vector<char> rest(bufferSize);
        while (readsFile->ReadBlock(rest.data(), rest.size()) == rest.size())
            if (stopRequested.load(std::memory_order_relaxed)) return;
    }

    // The record being cut into batch pieces: its bases so far are delivered up to the last overlap bases,
    // which the next piece repeats (carry); pieceStartsRecord while none of its pieces has been delivered.
    bool inRecord = false;
    bool pieceStartsRecord = false;
    std::string carry;
    std::unique_ptr<FastaStream> fasta;
    const char* fastqBases = nullptr; // the FASTQ record's bases in the current buffer half
    int64_t fastqLeft = 0;
    int64_t recordHeaderBytes = 0;

    bool StartRecord() {
        if (fileFormat == ReadFormat::fastq) {
            const char* buffer = nullptr;
            FastqSpans s;
            if (!NextFastqRecord(buffer, s)) return false;
            fastqBases = buffer + s.readIdx;
            fastqLeft = s.readLen;
            recordHeaderBytes = s.readHeaderLen + s.qualHeaderLen;
            return true;
        }
        if (fileFormat != ReadFormat::fasta) return false;
        if (!fasta) fasta = std::make_unique<FastaStream>(*readsFile);
        if (!fasta->StartRecord()) return false;
        recordHeaderBytes = fasta->HeaderBytes();
        return true;
    }

    int64_t AppendBases(char* out, int64_t room, bool& ended) {
        if (fileFormat != ReadFormat::fastq) return fasta->Append(out, room, ended);
        const int64_t n = std::min(room, fastqLeft);
        std::memcpy(out, fastqBases, static_cast<size_t>(n));
        fastqBases += n;
        fastqLeft -= n;
        ended = fastqLeft == 0;
        return n;
    }

    int32_t FillBatch(ReadBatch& batch, int32_t overlap) {
        batch.Clear();
        const auto kept = static_cast<size_t>(std::max(overlap, 0));
        while (batch.NoPieces() < batch.MaxPieces()) {
            if (!inRecord) {
                if (!StartRecord()) break;
                inRecord = true;
                pieceStartsRecord = true;
                carry.clear();
            }
            if (batch.Room() <= static_cast<int64_t>(carry.size())) break;
            batch.BeginPiece(pieceStartsRecord, recordHeaderBytes);
            std::memcpy(batch.End(), carry.data(), carry.size());
            batch.Advance(static_cast<int64_t>(carry.size()));
            bool ended = false;
            const int64_t added = AppendBases(batch.End(), batch.Room(), ended);
            batch.Advance(added);
            if (ended) {
                // A last window of nothing but the carry holds no k-mer position.
                if (pieceStartsRecord || added > 0)
                    batch.EndPiece();
                else
                    batch.DropPiece();
                inRecord = false;
                continue;
            }
            // The batch is full and the record goes on. A window holding a k-mer position is delivered and
            // its last overlap bases start the next; a shorter one goes whole to the next batch instead.
            const int64_t length = batch.OpenLength();
            if (length > static_cast<int64_t>(kept)) {
                carry.assign(batch.OpenBases() + length - static_cast<int64_t>(kept), kept);
                batch.EndPiece();
                pieceStartsRecord = false;
            } else {
                carry.assign(batch.OpenBases(), static_cast<size_t>(length));
                batch.DropPiece();
            }
            break;
        }
        return batch.NoPieces();
    }

    void StopFillThread() noexcept {
        stopRequested.store(true, std::memory_order_relaxed);
        fillThread.Stop();
    }

    // Once no fill runs any more: the room for long records goes to the next reader that needs it.
    void GiveBackRoom() {
        if (room && holdsRoom) room->Give(this);
        holdsRoom = false;
    }
};

BufferedReader::BufferedReader(ReadFormat fileFormat, const std::string& readsFN,
                               std::atomic<int64_t>* bytesRead, size_t bufferSize, RecordRoom* recordRoom)
    : BufferedReader(fileFormat, std::make_unique<FdFile>(readsFN, bytesRead), bufferSize, recordRoom) {}

BufferedReader::BufferedReader(ReadFormat fileFormat, std::unique_ptr<ByteSource> reads, size_t bufferSize,
                               RecordRoom* recordRoom)
    : impl(std::make_unique<Impl>()) {
    impl->bufferSize = std::max(bufferSize, minBufferSize);
    impl->room = recordRoom;
    const size_t textBufferSize = std::min(impl->bufferSize, FdTextReader::defaultBufferSize);
    const size_t compressedChunkSize = std::min(impl->bufferSize, Decompressor::defaultInputChunkSize);
    const size_t readAheadBlockSize = std::min(impl->bufferSize, ReadAhead::defaultBlockSize);
    impl->readsFile = std::make_unique<FdTextReader>(std::move(reads), textBufferSize, compressedChunkSize);
    impl->fileFormat = fileFormat == ReadFormat::fasta || fileFormat == ReadFormat::fastq ||
                               fileFormat == ReadFormat::fromStart
                           ? SeqFiles::SettleFormat(*impl->readsFile, fileFormat)
                           : fileFormat;
    if (impl->fileFormat != ReadFormat::fastq) {
        // Records are parsed line by line under the caller's lock; decompression need not wait for it.
        if (impl->readsFile->IsCompressed()) impl->readsFile->StartReadAhead(readAheadBlockSize);
        return;
    }
    impl->buffers[0].Grow(impl->bufferSize, 0);
    impl->buffers[1].Grow(impl->bufferSize, 0);
    impl->FillNow({1, -1, 0});
}

BufferedReader::~BufferedReader() {
    try {
        Close();
    } catch (...) {
        // Nothing to report from a reader given up on; the error that ended its use was already raised.
    }
    impl->StopFillThread();
    impl->GiveBackRoom();
}

int32_t BufferedReader::ReadReads(int32_t readsWanted, std::vector<Sequence>& readHeaders,
                                  std::vector<Sequence>& readSeqs, std::vector<Sequence>* qualHeaders,
                                  std::vector<Sequence>* quals) {
    try {
        if (impl->fileFormat == ReadFormat::fastq)
            return impl->ReadFastq(readsWanted, readHeaders, readSeqs, qualHeaders, quals);
        return SeqFiles::ReadReads(readsWanted, *impl->readsFile, impl->fileFormat, readHeaders, readSeqs,
                                   qualHeaders, quals);
    } catch (const VarnokError&) {
        if (impl->readsFile->IsCompressed() && !impl->lineTooLong) impl->ThrowStreamDamage();
        throw;
    }
}

int32_t BufferedReader::FillBatch(ReadBatch& batch, int32_t overlap) {
    try {
        return impl->FillBatch(batch, overlap);
    } catch (const VarnokError&) {
        if (impl->readsFile->IsCompressed() && !impl->lineTooLong) impl->ThrowStreamDamage();
        throw;
    }
}

void BufferedReader::Close() {
    if (impl->closed) return;
    impl->closed = true;
    if (impl->fillInFlight) {
        try {
            impl->CollectFill();
        } catch (const VarnokError&) {
            // A read error in a fill nobody asked to see: the reader is being closed anyway.
        }
    }
    impl->StopFillThread();
    impl->GiveBackRoom();
    impl->readsFile->Close();
}

const std::string& BufferedReader::Warning() const {
    return impl->readsFile->Warning();
}

} // namespace CommonCode
