#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
    // The next entry (entrySize bytes, valid until the next call); mersRead is the number of entries read
    // before it and length the header's count, for the message when the file ends early.
    const uint8_t* NextEntry(int32_t mersRead, int32_t length) {
        if (blockPosition == blockEnd) Refill(mersRead, length);
        const uint8_t* entry = block.data() + blockPosition;
        blockPosition += entrySize;
        return entry;
    }
    // Closes and deletes the file.
    void Finish();
    bool IsOpen() const { return reader != nullptr; }
    const std::string& FileName() const { return fileName; }

private:
    void Refill(int32_t mersRead, int32_t length);
    std::string fileName;
    size_t entrySize;
    std::unique_ptr<CommonCode::BinaryReader> reader;
    // Entries are taken from the reader a block at a time, so that stepping costs a pointer bump.
    std::vector<uint8_t> block;
    size_t blockPosition = 0, blockEnd = 0;
};

} // namespace Varnok
