#pragma once
#include <cstddef>
#include <string>

namespace CommonCode {

// A sequential source of bytes, read once from its start to its end: a file or a stream (FdFile), bytes in
// memory (MemorySource), or a decompressor over another source. The text readers see every input through
// it, so that what reads a file reads the same bytes handed over in memory. Not safe for concurrent use.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Reads up to length bytes into data; returns fewer only at the end. Throws VarnokError
    // "<Name()>: <cause>" when the bytes cannot be had.
    virtual size_t Read(char* data, size_t length) = 0;
    // What messages about these bytes call them: a file's path, or the name the bytes were given.
    virtual const std::string& Name() const = 0;

protected:
    ByteSource() = default;
    ByteSource(const ByteSource&) = default;
    ByteSource& operator=(const ByteSource&) = default;
};

} // namespace CommonCode
