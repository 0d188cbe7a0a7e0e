#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "seqio/ByteSource.h"

namespace CommonCode {

// An input file open for sequential reading, owned through its descriptor. Read loops over short reads and
// EINTR, so a pipe or a network file system delivers as much as a regular file would. The name "-" stands
// for standard input.
class FdFile final : public ByteSource {
public:
    static constexpr const char* standardInputName = "-";

    // Throws VarnokError "<fileName>: cannot open: <cause>". Every byte read is added to bytesRead (when
    // given, relaxed: a progress reporter reads it while it grows), compressed bytes for a compressed file.
    explicit FdFile(const std::string& fileName, std::atomic<int64_t>* bytesRead = nullptr);
    ~FdFile() override;
    FdFile(const FdFile&) = delete;
    FdFile& operator=(const FdFile&) = delete;

    // Reads up to length bytes into data; returns fewer only at the end of the file. Throws VarnokError
    // naming the file on a read error.
    size_t Read(char* data, size_t length) override;
    const std::string& Name() const override { return fileName; }
    void Close();
    const std::string& FileName() const { return fileName; }

    // The path the system opens for fileName: "/dev/stdin" for "-", which gives standard input's own file
    // anew when it is redirected from a regular file.
    static std::string SystemPath(const std::string& fileName);
    // True when fileName (following links) is neither a regular file nor a directory: a pipe, a FIFO or a
    // character device, which can be read once only, from its start to its end, and has no size.
    static bool IsStream(const std::string& fileName);

private:
    std::string fileName;
    int fd = -1;
    std::atomic<int64_t>* bytesRead;
};

} // namespace CommonCode
