#pragma once
#include <cstddef>
#include <string>

namespace CommonCode {

// An input file open for sequential reading, owned through its descriptor. Read loops over short reads and
// EINTR, so a pipe or a network file system delivers as much as a regular file would.
class FdFile {
public:
    // Throws VarnokError "<fileName>: cannot open: <cause>".
    explicit FdFile(const std::string& fileName);
    ~FdFile();
    FdFile(const FdFile&) = delete;
    FdFile& operator=(const FdFile&) = delete;

    // Reads up to length bytes into data; returns fewer only at the end of the file. Throws VarnokError
    // naming the file on a read error.
    size_t Read(char* data, size_t length);
    void Close();
    const std::string& FileName() const { return fileName; }

private:
    std::string fileName;
    int fd = -1;
};

} // namespace CommonCode
