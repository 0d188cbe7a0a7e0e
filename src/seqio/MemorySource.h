#pragma once
#include <cstddef>
#include <string>

#include "seqio/ByteSource.h"

namespace CommonCode {

// Bytes held in memory, read as a file holding them would be: compressed bytes are told apart by their magic
// bytes and decompressed by the reader above, as for a file. name is what messages about the bytes call
// them ("reads.fq: record 3: ..."), as a file's path would be.
class MemorySource final : public ByteSource {
public:
    MemorySource(std::string name, std::string bytes) : name(std::move(name)), bytes(std::move(bytes)) {}

    size_t Read(char* data, size_t length) override;
    const std::string& Name() const override { return name; }

private:
    std::string name;
    std::string bytes;
    size_t position = 0; // bytes[0, position) have been read
};

} // namespace CommonCode
