#include "table/ForeignTableSort.h"

#include <algorithm>
#include <deque>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "kmer/LongMers.h"
#include "kmer/MerWord.h"
#include "kmer/RadixSort.h"
#include "platform/BinaryFile.h"
#include "platform/FileLimits.h"
#include "platform/MemoryRelease.h"
#include "platform/VarnokError.h"

namespace Varnok {

namespace {

// The entries a block read from the source holds.
constexpr size_t sourceBlockEntries = 8192;
// A run file's own buffers: the writer's, and each cursor's reader below its buffer of entries.
constexpr size_t runWriterBufferBytes = size_t{1} << 20;
constexpr size_t runReaderBufferBytes = size_t{16} << 10;
// A merge cursor's buffer of entries, in bytes: the merge's share of the budget split among the runs.
constexpr size_t minCursorBytes = size_t{64} << 10, maxCursorBytes = size_t{4} << 20;
// Descriptors left to the rest of the process while the runs are open (the input, the output, the copy).
constexpr int64_t reservedDescriptors = 16;

// One run entry: the k-mer's word (the high half of the left-aligned k-mer up to k = 32, the whole of it
// above) and its count, packed on 4 bytes so that a short one takes 12 bytes, a long one 20. The run files
// hold these bytes as they are in memory: they are read back by the process that wrote them.
#pragma pack(push, 4)
template <class Word> struct RunEntry {
    Word mer;
    uint32_t count;
};
#pragma pack(pop)
static_assert(sizeof(RunEntry<uint64_t>) == 12 && sizeof(RunEntry<CommonCode::LongMer>) == 20);

template <class Word> Word RunWordOf(CommonCode::LongMer mer) {
    if constexpr (std::is_same_v<Word, uint64_t>)
        return CommonCode::LongMers::High(mer);
    else
        return mer;
}

template <class Word> CommonCode::LongMer LeftAlignedOf(Word word) {
    if constexpr (std::is_same_v<Word, uint64_t>)
        return CommonCode::LongMers::FromHalves(word, 0);
    else
        return word;
}

uint32_t Joined(uint32_t a, uint32_t b) {
    return uint32_t(std::min<uint64_t>(uint64_t{a} + b, CommonCode::maxCount));
}

// Sorts entries by k-mer and joins the entries of a k-mer given more than once (its counts summed). The
// runs span the whole k-mer space and are far larger than a core's cache: one pass on the top bits cuts
// them into parts that the passes below sort within it (RadixSortShape).
template <class Word>
void SortAndJoinRun(std::vector<RunEntry<Word>>& entries, std::vector<RunEntry<Word>>& scratch) {
    CommonCode::RadixSort(
        entries, scratch, [](const RunEntry<Word>& entry) -> Word { return entry.mer; },
        CommonCode::RadixSortShape{11, 4096});
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (kept > 0 && entries[kept - 1].mer == entries[i].mer)
            entries[kept - 1].count = Joined(entries[kept - 1].count, entries[i].count);
        else
            entries[kept++] = entries[i];
    }
    entries.resize(kept);
}

// A sorted run in a file of its own, removed with the object.
class SpilledRun {
public:
    SpilledRun(std::string path, uint64_t noEntries) : path(std::move(path)), noEntries(noEntries) {}
    ~SpilledRun() { ::unlink(path.c_str()); }
    SpilledRun(const SpilledRun&) = delete;
    SpilledRun& operator=(const SpilledRun&) = delete;

    const std::string path;
    const uint64_t noEntries;
};

// Writes a run's entries, as they come, to a new file in the spill directory.
template <class Word> class RunWriter {
public:
    explicit RunWriter(const std::string& spillDirectory)
        : file(spillDirectory + "run.XXXXXX", CommonCode::BinaryWriter::Mode::CreateUnique, runWriterBufferBytes) {}
    void Write(const RunEntry<Word>* entries, size_t n) {
        file.Write(entries, n * sizeof(RunEntry<Word>));
        noEntries += n;
    }
    std::unique_ptr<SpilledRun> Close() {
        file.Close();
        return std::make_unique<SpilledRun>(file.FileName(), noEntries);
    }

private:
    CommonCode::BinaryWriter file;
    uint64_t noEntries = 0;
};

// A run read back in order through a buffer of bufferEntries.
template <class Word> class RunCursor {
public:
    // The run's file is removed once open: its disk goes when the cursor closes it, at its end.
    RunCursor(std::unique_ptr<SpilledRun> spilled, size_t bufferEntries)
        : path(spilled->path), noEntries(spilled->noEntries), file(path, runReaderBufferBytes), left(noEntries),
          buffer(bufferEntries) {
        spilled.reset();
        Fill();
    }
    bool Done() const { return at == filled; }
    const RunEntry<Word>& Head() const { return buffer[at]; }
    void Advance() {
        if (++at == filled) Fill();
    }

private:
    void Fill() {
        at = 0;
        filled = size_t(std::min<uint64_t>(left, buffer.size()));
        if (filled > 0 && !file.ReadExact(buffer.data(), filled * sizeof(RunEntry<Word>)))
            throw CommonCode::VarnokError(path + ": a sorted run of " + std::to_string(noEntries) +
                                          " entries ends early");
        left -= filled;
        if (filled == 0) file.Close();
    }

    const std::string path;
    const uint64_t noEntries;
    CommonCode::BinaryReader file;
    uint64_t left;
    std::vector<RunEntry<Word>> buffer;
    size_t at = 0, filled = 0;
};

// The k-way merge of sorted runs: the next least k-mer of all, the counts of a k-mer in several joined.
template <class Word> class RunMerge {
public:
    RunMerge(std::vector<std::unique_ptr<SpilledRun>> runs, size_t bufferEntries) {
        for (std::unique_ptr<SpilledRun>& run : runs) {
            cursors.push_back(std::make_unique<RunCursor<Word>>(std::move(run), bufferEntries));
            if (!cursors.back()->Done()) heap.push_back(cursors.size() - 1);
        }
        for (size_t i = heap.size() / 2; i-- > 0;) SiftDown(i);
    }

    // False at the end.
    bool Next(RunEntry<Word>& out) {
        if (heap.empty()) return false;
        out = Pop();
        while (!heap.empty() && cursors[heap.front()]->Head().mer == out.mer)
            out.count = Joined(out.count, Pop().count);
        return true;
    }

private:
    RunEntry<Word> Pop() {
        RunCursor<Word>& least = *cursors[heap.front()];
        const RunEntry<Word> entry = least.Head();
        least.Advance();
        if (least.Done()) {
            heap.front() = heap.back();
            heap.pop_back();
        }
        if (!heap.empty()) SiftDown(0);
        return entry;
    }
    void SiftDown(size_t at) {
        for (;;) {
            size_t least = at;
            for (size_t child = 2 * at + 1; child <= 2 * at + 2 && child < heap.size(); ++child)
                if (cursors[heap[child]]->Head().mer < cursors[heap[least]]->Head().mer) least = child;
            if (least == at) return;
            std::swap(heap[at], heap[least]);
            at = least;
        }
    }

    std::vector<std::unique_ptr<RunCursor<Word>>> cursors;
    std::vector<size_t> heap; // cursors with a head, least k-mer first
};

} // namespace

class ForeignTableSort::Sorter {
public:
    virtual ~Sorter() = default;
    virtual size_t Read(ForeignEntry* out, size_t max) = 0;
    uint64_t spilledRuns = 0, mergePasses = 0;
};

namespace {

template <class Word> class SorterOf final : public ForeignTableSort::Sorter {
public:
    using Entry = RunEntry<Word>;

    SorterOf(ForeignTable& source, const ForeignSortOptions& options)
        : budget(options.memoryBudget), spillDirectory(options.spillDirectory) {
        const uint64_t runEntries =
            options.runEntries > 0 ? options.runEntries : ForeignTableSort::RunEntries(budget, sizeof(Entry));
        std::vector<ForeignEntry> block(sourceBlockEntries);
        entries.reserve(size_t(std::min<uint64_t>(runEntries, sourceBlockEntries)));
        while (const size_t n = source.Read(block.data(), block.size())) {
            for (size_t i = 0; i < n; ++i) {
                // Grown by doubling up to the run's size and no further: the run and the sort's spare
                // array are what the budget holds.
                if (entries.size() == entries.capacity())
                    entries.reserve(size_t(std::min<uint64_t>(runEntries, 2 * entries.capacity())));
                entries.push_back({RunWordOf<Word>(block[i].mer), block[i].count});
                if (entries.size() == runEntries) Spill(source);
            }
        }
        if (runs.empty()) {
            SortAndJoinRun(entries, scratch);
            std::vector<Entry>().swap(scratch);
            return;
        }
        if (!entries.empty()) Spill(source);
        std::vector<Entry>().swap(entries);
        std::vector<Entry>().swap(scratch);
        CommonCode::ReleaseFreedMemory();
        OpenMerge();
    }

    size_t Read(ForeignEntry* out, size_t max) override {
        size_t n = 0;
        if (!merge) {
            for (; n < max && next < entries.size(); ++n, ++next)
                out[n] = {LeftAlignedOf(entries[next].mer), entries[next].count};
            return n;
        }
        Entry entry;
        for (; n < max && merge->Next(entry); ++n) out[n] = {LeftAlignedOf(entry.mer), entry.count};
        return n;
    }

private:
    void Spill(const ForeignTable& source) {
        if (spillDirectory.empty())
            throw CommonCode::VarnokError(source.FileName() + ": its k-mers are not in order and need more than the "
                                          "memory budget to be sorted, and no directory for sorted runs was given");
        SortAndJoinRun(entries, scratch);
        RunWriter<Word> writer(spillDirectory);
        writer.Write(entries.data(), entries.size());
        runs.push_back(writer.Close());
        entries.clear();
        ++spilledRuns;
    }

    // The merge's share of the budget (half; the runs' memory is given back by now) in one buffer a run.
    size_t CursorEntries(size_t noRuns) const {
        const size_t bytes = size_t(std::max<int64_t>(budget, 0) / 2) / std::max<size_t>(noRuns, 1);
        return std::clamp(bytes, minCursorBytes, maxCursorBytes) / sizeof(Entry);
    }

    // Merges the oldest runs into longer ones until one merge takes them all, then opens that merge.
    void OpenMerge() {
        const int64_t freeDescriptors = CommonCode::FreeFileDescriptors() - reservedDescriptors;
        const size_t byBudget = size_t(std::max<int64_t>(budget, 0) / 2) / minCursorBytes;
        const size_t fanIn = std::clamp<size_t>(
            std::min<size_t>(byBudget, size_t(std::clamp<int64_t>(freeDescriptors, 2, ForeignTableSort::maxFanIn))),
            2, ForeignTableSort::maxFanIn);
        while (runs.size() > fanIn) {
            std::vector<std::unique_ptr<SpilledRun>> group;
            for (size_t i = 0; i < fanIn; ++i) {
                group.push_back(std::move(runs.front()));
                runs.pop_front();
            }
            RunMerge<Word> pass(std::move(group), CursorEntries(fanIn));
            RunWriter<Word> writer(spillDirectory);
            std::vector<Entry> out(sourceBlockEntries);
            size_t filled = 0;
            for (Entry entry; pass.Next(entry);) {
                out[filled++] = entry;
                if (filled == out.size()) {
                    writer.Write(out.data(), filled);
                    filled = 0;
                }
            }
            writer.Write(out.data(), filled);
            runs.push_back(writer.Close());
            ++mergePasses;
        }
        const size_t cursorEntries = CursorEntries(runs.size());
        std::vector<std::unique_ptr<SpilledRun>> last(std::make_move_iterator(runs.begin()),
                                                      std::make_move_iterator(runs.end()));
        runs.clear();
        merge = std::make_unique<RunMerge<Word>>(std::move(last), cursorEntries);
    }

    const int64_t budget;
    const std::string spillDirectory;
    std::vector<Entry> entries, scratch; // the run being read; the whole input when it is the only one
    size_t next = 0;                     // in entries, when they are the whole input
    std::deque<std::unique_ptr<SpilledRun>> runs;
    std::unique_ptr<RunMerge<Word>> merge;
};

} // namespace

uint64_t ForeignTableSort::RunEntries(int64_t budget, size_t entryBytes) {
    const int64_t left = budget - budget / 16 - (int64_t{16} << 20);
    return std::max<uint64_t>(minRunEntries, uint64_t(std::max<int64_t>(left, 0)) / (2 * entryBytes));
}

ForeignTableSort::ForeignTableSort(std::unique_ptr<ForeignTable> table, const ForeignSortOptions& options)
    : source(std::move(table)) {
    // Up to 32 bases the left-aligned k-mer lies in its high half.
    if (source->MerSize() <= 32)
        sorter = std::make_unique<SorterOf<uint64_t>>(*source, options);
    else
        sorter = std::make_unique<SorterOf<CommonCode::LongMer>>(*source, options);
}

ForeignTableSort::~ForeignTableSort() = default;

size_t ForeignTableSort::Read(ForeignEntry* out, size_t max) {
    return sorter->Read(out, max);
}

uint64_t ForeignTableSort::NoSpilledRuns() const {
    return sorter->spilledRuns;
}

uint64_t ForeignTableSort::NoMergePasses() const {
    return sorter->mergePasses;
}

} // namespace Varnok
