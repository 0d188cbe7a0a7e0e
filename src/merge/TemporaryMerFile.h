#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/BinaryFile.h"

namespace Varnok {

// Reading side of a flushed temporary file: a signed 32-bit little-endian entry count, then that many
// fixed-size entries. A file that is missing, shorter than its header says, or has a negative count is a
// VarnokError naming the file; the file is deleted once read to the end.
class TemporaryMerFile {
public:
    TemporaryMerFile(std::string fileName, size_t entrySize)
        : fileName(std::move(fileName)), entrySize(entrySize) {}
    ~TemporaryMerFile();

    // Opens the file and reads its header; returns the entry count.
    int32_t Open();
    // Reads the next entry into data; mersRead is the number of entries read before it.
    void ReadEntry(void* data, int32_t mersRead, int32_t length) {
        if (!reader->ReadExact(data, entrySize)) Truncated(mersRead, length);
    }
    // Closes and deletes the file.
    void Finish();
    bool IsOpen() const { return reader != nullptr; }
    const std::string& FileName() const { return fileName; }

private:
    [[noreturn]] void Truncated(int32_t mersRead, int32_t length) const;
    std::string fileName;
    size_t entrySize;
    std::unique_ptr<CommonCode::BinaryReader> reader;
};

} // namespace Varnok
