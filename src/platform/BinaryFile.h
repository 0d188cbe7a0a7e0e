#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace CommonCode {

class DirectWrites;

// Buffered writer over a file descriptor. Every failure (open, write, close) throws VarnokError naming the
// file and the cause, so a full disk is never ignored. Integers are written little-endian.
class BinaryWriter {
public:
    enum class Mode {
        Replace,         // create or truncate, mode 0666 masked by the umask
        CreateExclusive, // temporary files: O_CREAT|O_EXCL, mode 0600; fails if the name exists
        // staging files: the name's trailing "XXXXXX" is replaced by unpredictable characters, retried until
        // no file of that name exists (mkostemp: O_CREAT|O_EXCL, mode 0600); FileName() is the name made
        CreateUnique,
        // an existing FIFO, device or descriptor name (a pipe, /dev/stdout): neither created nor truncated,
        // and appended to, so that a standard output redirected to a file keeps what was written before
        Stream
    };
    static constexpr size_t defaultBufferSize = 100000;

    BinaryWriter(const std::string& fileName, Mode mode, size_t bufferSize = defaultBufferSize);
    // Writes to a descriptor that stays open and is not the writer's (standard output); fileName names it in
    // messages.
    BinaryWriter(int borrowedFd, const std::string& fileName, size_t bufferSize = defaultBufferSize);
    ~BinaryWriter(); // closes without reporting errors; call Close() to learn of them
    BinaryWriter(const BinaryWriter&) = delete;
    BinaryWriter& operator=(const BinaryWriter&) = delete;

    void Write(const void* data, size_t length);
    void WriteInt32(int32_t value) { Write(&value, 4); }
    void WriteUInt64(uint64_t value) { Write(&value, 8); }
    void WriteInt64(int64_t value) { Write(&value, 8); }
    void Flush();
    void Close();
    const std::string& FileName() const { return fileName; }
    int Descriptor() const { return fd; }
    // True once a write failed because the reader of the pipe it goes to has gone (EPIPE, with SIGPIPE
    // ignored): the error was thrown as any other, and the caller may take it as the end of a stream that
    // nobody reads any more rather than as a failure.
    bool ReaderGone() const { return readerGone; }
    // Whether the file is a regular file open for reading and writing (CreateUnique makes one), which Reserve
    // and WriteAt can fill at any offset.
    bool Positional() const;
    // Makes a regular file size bytes long, its disk reserved, so that a full disk is an error here and not
    // a fault while the file is filled through WriteAt. Flush the buffer first.
    void Reserve(uint64_t size);
    // Copies length bytes to offset through the page cache (pwrite), the file grown as needed: for bytes
    // that are read back soon, or a file that cannot be reserved ahead as its size is not known. Threads may
    // call it at once for ranges that do not overlap.
    void WriteCachedAt(const void* data, size_t length, uint64_t offset) const;
    // Starts writing length bytes at offset, written through the cache, to the disk without waiting for
    // them (sync_file_range), so that the sync at the file's commit finds them there and waits less.
    void StartWriteback(uint64_t offset, uint64_t length) const;
    // Copies length bytes to offset of the reserved file; threads may call it at once for ranges that do
    // not overlap. The aligned middle of the range goes to the disk by direct writes where the file system
    // takes them; the rest through a mapping of just those pages, unmapped at once (so the pages written do
    // not stay in the process's resident memory).
    void WriteAt(const void* data, size_t length, uint64_t offset) const;

private:
    void WriteThrough(const void* data, size_t length);
    // The mapped path of WriteAt. fewPages: no read-ahead around the pages (the edges of a direct write,
    // whose neighbours the direct writes fill past the page cache).
    void WriteMapped(const void* data, size_t length, uint64_t offset, bool fewPages) const;
    std::unique_ptr<DirectWrites> direct; // after Reserve, when the file system takes direct writes
    std::string fileName;
    int fd = -1;
    bool ownsFd = true;
    bool readerGone = false;
    std::vector<char> buffer;
    size_t used = 0;
};

// Buffered reader over a file descriptor. Open failures and read errors throw VarnokError naming the file.
class BinaryReader {
public:
    static constexpr size_t defaultBufferSize = 100000;

    explicit BinaryReader(const std::string& fileName, size_t bufferSize = defaultBufferSize);
    ~BinaryReader();
    BinaryReader(const BinaryReader&) = delete;
    BinaryReader& operator=(const BinaryReader&) = delete;

    // Reads up to length bytes; returns the number read, less than length only at the end of the file.
    size_t Read(void* data, size_t length);
    // Reads exactly length bytes; returns false (and reads what it can) when the file ends first.
    bool ReadExact(void* data, size_t length) { return Read(data, length) == length; }
    bool ReadInt32(int32_t& value) { return ReadExact(&value, 4); }
    bool ReadUInt64(uint64_t& value) { return ReadExact(&value, 8); }
    // Reads exactly length bytes at offset without moving the sequential position; false when the file
    // ends first.
    bool ReadExactAt(void* data, size_t length, uint64_t offset) const;
    // Moves the sequential position to offset, dropping what the buffer holds.
    void Seek(uint64_t offset);
    // The size of the file in bytes, as it is now (fstat); throws VarnokError naming the file on failure.
    uint64_t Size() const;
    void Close();
    const std::string& FileName() const { return fileName; }

private:
    bool Fill();
    std::string fileName;
    int fd = -1;
    std::vector<char> buffer;
    size_t start = 0, end = 0;
};

} // namespace CommonCode
