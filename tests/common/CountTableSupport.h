#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "table/CountTableFile.h"
#include "table/CountTableReader.h"

namespace TestSupport {

// Keeps every entry handed to it, and the size in bytes of each block, so that block boundaries show.
class CollectingSink : public Varnok::CountSink {
public:
    void Write(const Varnok::CountTableEntry* entries, size_t noEntries) override {
        blockBytes.push_back(noEntries * Varnok::countTableEntrySize);
        this->entries.insert(this->entries.end(), entries, entries + noEntries);
    }
    void WriteLong(const Varnok::LongCountTableEntry* entries, size_t noEntries) override {
        blockBytes.push_back(noEntries * Varnok::longCountTableEntrySize);
        longEntries.insert(longEntries.end(), entries, entries + noEntries);
    }
    std::vector<Varnok::CountTableEntry> entries;
    std::vector<Varnok::LongCountTableEntry> longEntries;
    std::vector<size_t> blockBytes;
};

// Every entry of a well-formed count table file of Entry's width, which must ascend strictly; its k in
// *merSize.
template <class Entry>
std::vector<Entry> ReadEntriesOfCountTableFile(const std::string& fileName, int32_t* merSize) {
    Varnok::CountTableReader reader(fileName, {.checkOrder = true});
    if (merSize != nullptr) *merSize = reader.MerSize();
    std::vector<Entry> entries(reader.NoEntries());
    size_t got = 0;
    while (got < entries.size()) {
        const size_t n = reader.Read(entries.data() + got, entries.size() - got);
        if (n == 0) break;
        got += n;
    }
    entries.resize(got);
    return entries;
}

inline std::vector<Varnok::CountTableEntry> ReadCountTableFile(const std::string& fileName,
                                                               int32_t* merSize = nullptr) {
    return ReadEntriesOfCountTableFile<Varnok::CountTableEntry>(fileName, merSize);
}

// The same for a table of long entries (k >= 32).
inline std::vector<Varnok::LongCountTableEntry> ReadLongCountTableFile(const std::string& fileName,
                                                                       int32_t* merSize = nullptr) {
    return ReadEntriesOfCountTableFile<Varnok::LongCountTableEntry>(fileName, merSize);
}

} // namespace TestSupport
