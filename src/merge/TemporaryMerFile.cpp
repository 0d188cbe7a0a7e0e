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
    // Deleting is only tidying up: a temporary file that cannot be removed does not spoil the count table.
    ::unlink(fileName.c_str());
}

void TemporaryMerFile::Truncated(int32_t mersRead, int32_t length) const {
    throw CommonCode::VarnokError(fileName + ": temporary file ends after " + std::to_string(mersRead) +
                                  " of " + std::to_string(length) + " entries");
}

} // namespace Varnok
