#include "merge/WriteBuffer.h"

namespace Varnok {

namespace {

// The driver writes the table's header and hands the merge the open file, which receives one buffer per
// call. The merge orders the buffers, so the order is checked within each.
class AppendingSink final : public CountSink {
public:
    explicit AppendingSink(CommonCode::BinaryWriter& file) : file(file) {}
    void Write(const CountTableEntry* entries, size_t noEntries) override {
        const size_t ascending = FirstOutOfOrder(entries, noEntries, noHanded > 0 ? &lastMer : nullptr);
        if (ascending != noEntries)
            throw CommonCode::VarnokError(file.FileName() + ": count table entries out of order at entry " +
                                          std::to_string(noHanded + ascending) + " of a merge buffer");
        file.Write(entries, noEntries * countTableEntrySize);
        noHanded += noEntries;
        if (noEntries > 0) lastMer = entries[noEntries - 1].mer;
    }

private:
    CommonCode::BinaryWriter& file;
    uint64_t noHanded = 0;
    uint64_t lastMer = 0;
};

} // namespace

void Program::WriteBuffer(CommonCode::BinaryWriter& cbtFile, int32_t minCount, MerBuffer& merBuffer) {
    AppendingSink sink(cbtFile);
    WriteBufferTo(sink, minCount, merBuffer);
}

} // namespace Varnok
