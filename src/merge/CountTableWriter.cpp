#include "merge/CountTableWriter.h"

#include <string>

#include "platform/VarnokError.h"

namespace Varnok {

CountTableWriter::CountTableWriter(CommonCode::BinaryWriter& file, int32_t merSize) : file(file) {
    if (merSize < countTableMinMerSize || merSize > countTableMaxMerSize)
        throw CommonCode::VarnokError(file.FileName() + ": count table k-mer length " +
                                      std::to_string(merSize) + " is not 1 to 31");
    file.WriteInt32(merSize);
}

void CountTableWriter::Write(const CountTableEntry* entries, size_t noEntries) {
    if (noEntries == 0) return;
    const size_t ascending = FirstOutOfOrder(entries, noEntries, noWritten > 0 ? &lastMer : nullptr);
    if (ascending != noEntries) throw OutOfOrderError(file.FileName(), noWritten + ascending);
    file.Write(entries, noEntries * countTableEntrySize);
    noWritten += noEntries;
    lastMer = entries[noEntries - 1].mer;
}

} // namespace Varnok
