#include "seqio/SeqFiles.h"

#include "seqio/FdTextReader.h"

namespace CommonCode {

int32_t SeqFiles::DetermineFileFormat(const std::string& fileName) {
    FdTextReader reads(fileName);
    switch (reads.Peek()) {
    case '@':
        return formatFastq;
    case '>':
        return formatFasta;
    default:
        return formatUnknown;
    }
}

} // namespace CommonCode
