/*
 * Builds the inputs of a merge from plain lists, runs the merge into a count table file and reads
 * that file back as comparable values. A test fills a MergeInputs with tables and temporary run
 * files, then calls Merge, which gathers them through Inputs and hands them to MergeAndWrite;
 * ReadCountTable then returns the result. MergeInputs owns its dictionaries but holds singleton
 * collections by plain pointer, so those must outlive the merge. The run files are laid out byte
 * by byte here.
 */
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/CountTableSupport.h"
#include "merge/CountTableFile.h"
#include "merge/CountTableWriter.h"
#include "merge/MergeAndWrite.h"
#include "merge/MergeCounters.h"
#include "platform/AbortState.h"
#include "platform/BinaryFile.h"
#include "tables/MerDictionary.h"
#include "tables/MergeInputs.h"
#include "tables/SingletonCollection.h"

namespace MergeTest {

// A fresh directory under the system temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the X's in place, so the pattern must be a writable string; it
        // becomes the path only once the call has succeeded.
        std::string pattern = (std::filesystem::temp_directory_path() / "varnok_merge_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        // The error_code overload reports a failed removal instead of throwing, and an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string File(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

// Lets a test that loops over cases with one counters object start each case from zero, so that
// expected values need not include earlier cases.
inline void ResetMergeCounters(Varnok::MergeCounters& c) {
    c.uniqueMersWritten = 0;
    c.totalMersWritten = 0;
    c.totalMersDropped = 0;
    c.cappedMersWritten = 0;
    c.countOneMers = 0;
    c.countHistogram.clear();
    c.sortingTime = {};
    c.writingTime = {};
    c.fillBufferTimer = CommonCode::Stopwatch();
}

// A count table file as the merge's sink: the entries appended as they come (the caller writes the header).
class BinarySink : public Varnok::CountSink {
public:
    explicit BinarySink(CommonCode::BinaryWriter& file) : file(file) {}
    void Write(const Varnok::CountTableEntry* entries, size_t noEntries) override {
        // The writer takes a size in bytes, so the entry count is scaled: three 16-byte entries
        // make 48 bytes.
        file.Write(entries, noEntries * sizeof(Varnok::CountTableEntry));
    }

private:
    // Borrowed: the writer must outlive the sink, and closing it is left to the caller.
    CommonCode::BinaryWriter& file;
};

inline void WriteBytes(const std::string& fn, const std::vector<uint8_t>& bytes) {
    std::ofstream out(fn, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// T alone decides how many bytes are appended, which is why the counts below are put with an
// explicit int32_t instead of the wider size_t.
template <class T> void Put(std::vector<uint8_t>& bytes, T value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

// Flushed-singleton file: int32 count, then the key words.
inline void WriteSingletonFile(const std::string& fn, const std::vector<uint64_t>& keys) {
    std::vector<uint8_t> bytes;
    // The count takes four bytes and the keys follow without padding, so three keys make a file of
    // 4 + 3 * 8 = 28 bytes.
    Put<int32_t>(bytes, static_cast<int32_t>(keys.size()));
    for (uint64_t k : keys)
        Put(bytes, k);
    WriteBytes(fn, bytes);
}

// Low-repetition file: int32 count, then (k-mer, count pair) entries.
inline void WriteLowRepFile(const std::string& fn,
                            const std::vector<std::pair<uint64_t, uint64_t>>& entries) {
    std::vector<uint8_t> bytes;
    // Each entry adds 16 bytes after the four-byte count, so two entries make 36 bytes.
    Put<int32_t>(bytes, static_cast<int32_t>(entries.size()));
    for (auto [m, c] : entries) {
        Put(bytes, m);
        Put(bytes, c);
    }
    WriteBytes(fn, bytes);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadBytes(const std::string& fn) {
    std::ifstream in(fn, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Entry {
    uint64_t mer;
    uint32_t first, second;
    bool operator==(const Entry&) const = default;
};

// The entries of a well-formed, strictly ascending count table file.
inline std::vector<Entry> ReadCountTable(const std::string& fn, int32_t* merSize = nullptr) {
    std::vector<Entry> entries;
    for (const Varnok::CountTableEntry& e : TestSupport::ReadCountTableFile(fn, merSize))
        entries.push_back({e.mer, e.forward, e.reverse});
    return entries;
}

// A sorted dictionary holding the given (k-mer, count pair) entries in the given slot order.
inline std::unique_ptr<MerCollections::MerDictionary>
MakeDictionary(const std::vector<std::pair<uint64_t, uint64_t>>& entries, int32_t merSize = 31) {
    // An empty list still asks for a table of size one.
    auto d = std::make_unique<MerCollections::MerDictionary>(
        std::max<int32_t>(1, static_cast<int32_t>(entries.size())), merSize);
    // The cast keeps all 64 bits of the pair, even when the upper count has its top bit set and
    // the signed value turns negative.
    for (auto [m, c] : entries)
        d->Add(m, static_cast<int64_t>(c));
    d->Sort();
    return d;
}

// A sorted singleton collection holding the given key words (flags included).
inline std::unique_ptr<MerCollections::SingletonCollection> MakeCollection(const std::vector<uint64_t>& keys,
                                                                           int32_t merSize = 31) {
    // The size asked for is one more than the number of keys, so an empty list asks for one.
    auto c = std::make_unique<MerCollections::SingletonCollection>(
        std::max<int32_t>(1, static_cast<int32_t>(keys.size()) + 1), merSize,
        MerCollections::SingletonCollection::merMask);
    int32_t idx;
    for (uint64_t k : keys)
        c->TryInsertKey(k, idx);
    c->Sort(true);
    return c;
}

// Everything MergeAndWrite takes: the tables it borrows (owned here) and the temporary runs.
struct MergeInputs {
    std::vector<std::unique_ptr<MerCollections::MerDictionary>> repeatedMers, overflowMers;
    // Not owned: the test keeps these collections alive until the merge is done. A null entry
    // means that the partition has no current table.
    std::vector<MerCollections::SingletonCollection*> singletons;
    std::vector<std::vector<MerCollections::SingletonCollection*>> deferredSingletons;
    std::vector<MerCollections::TemporaryRun> lowRepRuns, singletonRuns;

    // Both vectors get the same length because Inputs walks them with one index; the current
    // tables start as null.
    explicit MergeInputs(size_t noSingletonPartitions)
        : singletons(noSingletonPartitions), deferredSingletons(noSingletonPartitions) {}

    void AddSingletonFile(size_t p, const std::string& fn, const std::vector<uint64_t>& keys) {
        WriteSingletonFile(fn, keys);
        // The run's range comes from the first and last key, so keys must be non-empty and
        // ascending. The mask clears the two low bits: keys 0x101 and 0x203 give the range 0x100
        // to 0x200, while the file keeps the words whole.
        singletonRuns.push_back({MerCollections::TemporaryRun::Kind::flushedSingletons, fn,
                                 static_cast<int32_t>(p), keys.front() & ~uint64_t{3},
                                 keys.back() & ~uint64_t{3}, static_cast<int64_t>(keys.size())});
    }
    void AddLowRepFile(const std::string& fn, const std::vector<std::pair<uint64_t, uint64_t>>& entries) {
        WriteLowRepFile(fn, entries);
        // Entries must be non-empty and ascending here too, but the k-mers go into the range
        // unmasked. The -1 sits where AddSingletonFile puts the partition.
        lowRepRuns.push_back({MerCollections::TemporaryRun::Kind::lowRepetition, fn, -1,
                              entries.front().first, entries.back().first,
                              static_cast<int64_t>(entries.size())});
    }

    // The one value the merge takes: dictionaries, then overflow tables; per partition the current table,
    // then the held-back ones; low-repetition runs, then flushed-singleton runs.
    MerCollections::MergeInputs Inputs() const {
        MerCollections::MergeInputs inputs;
        for (const auto& d : repeatedMers)
            inputs.dictionaries.push_back(d.get());
        for (const auto& d : overflowMers)
            inputs.dictionaries.push_back(d.get());
        // Sized before filling, so a partition without tables still has its own empty list and
        // positions keep matching partition numbers.
        inputs.singletonTables.resize(singletons.size());
        for (size_t p = 0; p < singletons.size(); ++p) {
            if (singletons[p]) inputs.singletonTables[p].push_back(singletons[p]);
            for (auto* c : deferredSingletons[p])
                inputs.singletonTables[p].push_back(c);
        }
        // The runs are copied, so Inputs can be called again and leaves this object unchanged.
        inputs.temporaryRuns = lowRepRuns;
        inputs.temporaryRuns.insert(inputs.temporaryRuns.end(), singletonRuns.begin(), singletonRuns.end());
        return inputs;
    }

    // Merges into cbtFN (header merSize first), as the run does.
    void Merge(const std::string& cbtFN, int32_t minCount, Varnok::MergeCounters& counters,
               CommonCode::AbortState& abort, int32_t merSize = 31) {
        CommonCode::BinaryWriter cbt(cbtFN, CommonCode::BinaryWriter::Mode::Replace);
        Varnok::CountTableWriter sink(cbt, merSize);
        // The value from Inputs() is a temporary that lives until the call returns; the tables it
        // points to stay with their owners.
        Varnok::MergePipeline::MergeAndWrite(Inputs(), sink, minCount, counters, abort);
        // Closed before returning, so that the caller can read the finished file at once.
        cbt.Close();
    }
};

} // namespace MergeTest
