#include "merge/TemporaryMerFile.h"

#include <unistd.h>

#include "platform/VarnokError.h"

namespace Varnok {

TemporaryMerFile::~TemporaryMerFile() = default;

int32_t TemporaryMerFile::Open() {
    reader = std::make_unique<CommonCode::BinaryReader>(fileName);
    int32_t length = 0;
    if (!reader->ReadInt32(length))
        throw CommonCode::VarnokError(fileName + ": temporary file is shorter than its 4-byte header");
    if (length < 0)
        throw CommonCode::VarnokError(fileName + ": temporary file has a negative entry count (" +
                                      std::to_string(length) + ")");
    return length;
}

void TemporaryMerFile::Finish() {
    if (reader) reader->Close();
    reader.reset();
    std::vector<uint8_t>().swap(block);
    blockPosition = blockEnd = 0;
    // Deleting is only tidying up: a temporary file that cannot be removed does not spoil the count table.
    ::unlink(fileName.c_str());
}

void TemporaryMerFile::Refill(int32_t mersRead, int32_t length) {
    constexpr size_t entriesPerBlock = 4096;
    if (block.empty()) block.resize(entriesPerBlock * entrySize);
    // Only the read at the end of the file comes up short; a partial entry there is a truncated file.
    const size_t got = reader ? reader->Read(block.data(), block.size()) : 0;
    blockPosition = 0;
    blockEnd = got - got % entrySize;
    if (blockEnd > 0) return;
    throw CommonCode::VarnokError(fileName + ": temporary file ends after " + std::to_string(mersRead) +
                                  " of " + std::to_string(length) + " entries");
}

} // namespace Varnok
