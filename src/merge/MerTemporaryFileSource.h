#pragma once
#include <cstdint>
#include <string>

#include "merge/MerSource.h"
#include "merge/TemporaryMerFile.h"

namespace Varnok {

// What the two sources over temporary files share: the file, read entry by entry and deleted once read to
// the end. Entry layout and decoding belong to the derived class (Derived::DecodeEntry, called without a
// virtual dispatch on the merge's fill path).
template <class Derived> class MerTemporaryFileSource : public MerSource {
public:
    void Open() override {
        if (opened || closed) return;
        length = file.Open();
        if (length == 0) {
            file.Finish();
            MarkExhausted();
            return;
        }
        ReadEntry();
        opened = true;
    }

    bool MoveToNextMer() override {
        if (!opened) return false;
        if (mersRead == length) {
            file.Finish();
            MarkExhausted();
            return false;
        }
        ReadEntry();
        return true;
    }

    TemporaryMerFile file;
    int32_t length = 0;
    int32_t mersRead = 0;
    std::string flushedFN;

protected:
    MerTemporaryFileSource(const char* sourceTypeString, int32_t partition, bool singletonKind,
                           const std::string& flushedFN, size_t entrySize, uint64_t firstMer,
                           uint64_t lastMer)
        : MerSource(sourceTypeString, partition, singletonKind), file(flushedFN, entrySize),
          flushedFN(flushedFN) {
        this->firstMer = firstMer;
        this->lastMer = lastMer;
    }

private:
    void ReadEntry() {
        static_cast<Derived*>(this)->DecodeEntry(file.NextEntry(mersRead, length));
        ++mersRead;
    }
};

} // namespace Varnok
