/*
 * Merges sorted k-mer count tables and matrices into one matrix whose rows are k-mers and whose
 * columns are samples. HeaderOf checks that the inputs agree and fixes the column order; Build
 * then takes that header, cuts the k-mer space into ranges and merges each one through a plan that
 * may need several passes. Within a pass, sources stream rows into a tournament, and rows of equal
 * k-mer become one output row. Filters act only in the last pass of a range, the first point at
 * which a row has all its columns. SpectrumValleys is a separate pass that derives soft thresholds
 * from the same inputs.
 */
#include "tools/MatrixBuild.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "model/CoverageHistogram.h"
#include "platform/AtomicOutput.h"
#include "platform/TempDirectory.h"
#include "platform/VarnokError.h"
#include "platform/WorkerThreads.h"
#include "table/ForeignTable.h"
#include "table/MatrixReader.h"
#include "table/MatrixWriter.h"
#include "tools/ForeignCopies.h"
#include "tools/MatrixMergeTree.h"
#include "tools/MatrixPartJoin.h"
#include "tools/MatrixPartition.h"
#include "tools/MatrixProgress.h"
#include "tools/TableInput.h"
#include "tools/TableMergePlan.h"

namespace Varnok {

// Decided by the name's ending alone, case-sensitively, without opening the file.
bool MatrixInput::IsMatrix() const {
    return fileName.size() >= 4 && fileName.compare(fileName.size() - 4, 4, ".kmx") == 0;
}

namespace {

// A sorted stream of rows over some consecutive columns of the matrix being made.
class ColumnSource {
public:
    // Sources are owned and destroyed through pointers to this base, so the destructor must be
    // virtual.
    virtual ~ColumnSource() = default;
    // Moves to the next row; false at the end.
    virtual bool Next() = 0;
    // Appends the current row's counts (not 0) to cells, ascending by column.
    virtual void Append(std::vector<MatrixCell>& cells) const = 0;
    // Holds the current row's k-mer only after Next returned true; at the end it keeps an old
    // value.
    MatrixMer mer = 0;
    // Columns are numbered within the matrix this merge writes, so in an intermediate they start
    // again at 0.
    size_t firstColumn = 0, noColumns = 0;
};

// A count table as one column: each entry's total, those below the hard minimum skipped.
class TableSource : public ColumnSource {
public:
    // The range is selected before the first block is read, so Next meets only k-mers of this
    // range.
    TableSource(const std::string& fileName, const ForeignCopyOptions& foreign, const MerBounds& bounds,
                uint32_t hardMin, size_t column)
        : input(fileName, foreign), hardMin(hardMin) {
        input.SelectMers(bounds.first, bounds.end);
        firstColumn = column;
        noColumns = 1;
    }
    // Reads on through entries and blocks until one passes the minimum, so a true return means
    // there is a count to append.
    bool Next() override {
        for (;;) {
            if (next == blockSize) {
                if (!input.ReadBlock()) return false;
                next = 0;
                blockSize = input.BlockSize();
            }
            uint64_t total;
            if (input.LongEntries()) {
                const LongCountTableEntry& entry = input.Block<LongCountTableEntry>()[next++];
                // Widened before the addition, so that two large strand counts cannot wrap around.
                total = uint64_t(entry.forward) + entry.reverse;
                mer = entry.Mer();
            } else {
                const CountTableEntry& entry = input.Block<CountTableEntry>()[next++];
                total = uint64_t(entry.forward) + entry.reverse;
                mer = entry.mer;
            }
            // The test for 0 matters when hardMin is 0: an entry with no counts would otherwise
            // become a cell, which Append promises not to give.
            if (total >= hardMin && total != 0) {
                // The minimum is tested on the full total and only then is it capped: 3000000000 +
                // 3000000000 is stored as 4294967295.
                count = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
                return true;
            }
        }
    }
    void Append(std::vector<MatrixCell>& cells) const override {
        cells.push_back({static_cast<uint32_t>(firstColumn), count});
    }
    uint32_t Count() const { return count; }

private:
    TableInput input;
    uint32_t hardMin;
    // Both start at 0, so the first call of Next finds its block used up and reads one.
    size_t next = 0, blockSize = 0;
    uint32_t count = 0;
};

// A matrix as a run of neighbouring columns, shifted to begin at firstColumn. No hard minimum is
// applied here: HeaderOf refuses an input matrix built with another one, and an intermediate got
// its counts through TableSource, which applied it already.
class MatrixSource : public ColumnSource {
public:
    MatrixSource(const std::string& fileName, const MerBounds& bounds, size_t column) : reader(fileName) {
        reader.SelectRange(bounds.first, bounds.end);
        firstColumn = column;
        noColumns = reader.Header().NoSamples();
    }
    bool Next() override {
        if (!reader.Next()) return false;
        mer = reader.Mer();
        return true;
    }
    void Append(std::vector<MatrixCell>& cells) const override {
        reader.Cells(static_cast<uint32_t>(firstColumn), cells);
    }

private:
    MatrixReader reader;
};

// The rows of sources merged into out: a tournament on the k-mer (MatrixMergeTree), each row's counts
// gathered from the sources holding it, in column order; with filters (the last pass), the rows and counts
// they keep.
void Merge(std::vector<std::unique_ptr<ColumnSource>>& sources, MatrixWriter& out,
           const MatrixFilters* filters, MatrixProgress* progress) {
    // Rows are reported in batches, so that the shared counter is not touched per row.
    constexpr uint64_t reportEvery = 1 << 16;
    uint64_t unreported = 0;
    std::vector<MatrixCell> cells;
    std::vector<MatrixMer> firstMers(sources.size());
    std::vector<bool> live(sources.size());
    // Every source must stand on its first row before the tree is built. A source with nothing in
    // the range gets k-mer 0 as a filler; its ended state, not that value, ranks it behind all
    // live ones.
    for (size_t s = 0; s < sources.size(); ++s) {
        live[s] = sources[s]->Next();
        firstMers[s] = live[s] ? sources[s]->mer : 0;
    }
    MatrixMergeTree tree(firstMers, live);
    while (!tree.Done()) {
        // Copied before the inner loop, because Advance changes the winner.
        const MatrixMer mer = tree.WinningMer();
        cells.clear();
        // Takes every source standing on this k-mer. With sources 0 and 2 at k-mer 5 and source 1
        // at 7, it appends 0, then 2, then stops as 7 wins. Ties go to the lower source number,
        // which keeps the cells ascending by column.
        do {
            ColumnSource& source = *sources[tree.Winner()];
            // Must come before Next, which replaces the row being appended.
            source.Append(cells);
            const bool more = source.Next();
            // At the end of a source its k-mer is stale, but the tree compares an ended key by
            // that state and stream number only.
            tree.Advance(source.mer, !more);
        } while (!tree.Done() && tree.WinningMer() == mer);
        bool write = true;
        if (filters != nullptr) {
            // Solid samples are counted over the whole row before any cell is erased. Absent
            // samples have no cell and so are never solid.
            uint32_t solid = 0;
            for (const MatrixCell& cell : cells)
                solid += cell.count >= filters->softMins[cell.column];
            // A row without a solid sample is dropped even when recurrenceMin is 0. With soft
            // thresholds 3, 3, 3, counts 5, 2, 4 and recurrenceMin 2, two samples are solid and
            // the row is written; the 2 is erased when shareMin is 0 or 3, and kept when shareMin
            // is 2.
            write = solid != 0 && solid >= filters->recurrenceMin;
            const bool rescue = filters->shareMin != 0 && solid >= filters->shareMin;
            if (write && !rescue)
                std::erase_if(cells, [&](const MatrixCell& cell) {
                    return cell.count < filters->softMins[cell.column];
                });
        }
        if (write) out.Add(mer, cells.data(), cells.size());
        // Counts merged rows, including those the filters dropped.
        if (progress != nullptr && ++unreported == reportEvery) {
            progress->RowsMerged(unreported);
            unreported = 0;
        }
    }
}

// What the merge of one range knows of a name the plan hands it: an input's or an intermediate's file,
// its columns' names and whether it is a matrix.
struct GroupMember {
    std::string fileName;
    // One name per column; their number also tells where the next member's columns begin.
    std::vector<std::string> names;
    bool matrix = false;
    // Used only when the member is a count table.
    ForeignCopyOptions foreign;
};

// The rows of range merged into outputFN: the output itself, or with outputIsPart a part in the build's
// temporary directory.
void BuildRange(const std::vector<MatrixInput>& inputs, const MatrixHeader& header,
                const MatrixFilters& filters, const std::string& outputFN, bool outputIsPart,
                const MerBounds& range, size_t fanIn, const std::string& tempParent,
                MatrixProgress* progress) {
    // The plan is given tokens for the inputs, so that one table given twice stays two columns.
    std::map<std::string, GroupMember> members;
    std::vector<std::string> tokens;
    // Walks header.names in step with the inputs, so the header must list the names in input
    // order, as HeaderOf does. A table, a matrix of 3 samples and a table take columns 0, 1 to 3,
    // and 4.
    size_t column = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        GroupMember member{inputs[i].fileName, {}, inputs[i].IsMatrix(), inputs[i].foreign};
        if (member.matrix) {
            // Opened only for its header and closed again at the end of the statement, so this
            // loop does not add to the files held open.
            const size_t n = MatrixReader(inputs[i].fileName).Header().NoSamples();
            member.names.assign(header.names.begin() + static_cast<std::ptrdiff_t>(column),
                                header.names.begin() + static_cast<std::ptrdiff_t>(column + n));
        } else {
            member.names = {inputs[i].name};
        }
        column += member.names.size();
        // Tokens share the map with the file names of intermediates; the leading control character
        // keeps the two apart.
        tokens.push_back("\x01input" + std::to_string(i));
        members[tokens.back()] = std::move(member);
    }
    const TableMergePlan plan(tokens, fanIn);
    plan.Run(outputFN, tempParent,
             [&](const std::vector<std::string>& group, const std::string& groupFN, bool last) {
                 MatrixHeader groupHeader = header;
                 // An intermediate gets neutral filters, since it sees only some columns. With
                 // recurrenceMin 2, a k-mer solid in one sample of each of two groups would be
                 // lost from both if it were filtered here. The hard minimum stays, as it concerns
                 // each count alone.
                 if (!last) {
                     groupHeader.names.clear();
                     for (const std::string& token : group)
                         for (const std::string& name : members.at(token).names)
                             groupHeader.names.push_back(name);
                     groupHeader.softMins.assign(groupHeader.names.size(), 1);
                     groupHeader.filters = 0;
                     groupHeader.presence = false;
                     groupHeader.shareMin = 0;
                     groupHeader.recurrenceMin = 1;
                 }
                 std::vector<std::unique_ptr<ColumnSource>> sources;
                 // The first column of the next source, advanced by each member's width so that
                 // the sources' columns adjoin without gaps.
                 size_t at = 0;
                 for (const std::string& token : group) {
                     const GroupMember& member = members.at(token);
                     if (member.matrix)
                         sources.push_back(std::make_unique<MatrixSource>(member.fileName, range, at));
                     else
                         sources.push_back(
                             std::make_unique<TableSource>(member.fileName, member.foreign, range, header.hardMin, at));
                     at += member.names.size();
                 }
                 // An intermediate or a part lives in a private temporary directory, removed however the
                 // run ends, and is read back at once: it needs neither a staging name nor a sync.
                 if (!last || outputIsPart) {
                     CommonCode::BinaryWriter file(groupFN, CommonCode::BinaryWriter::Mode::CreateExclusive);
                     MatrixWriter writer(file, groupHeader);
                     // A part is the last pass of its own range, so it is filtered here and its
                     // rows are final when the parts are joined.
                     Merge(sources, writer, last ? &filters : nullptr, progress);
                     writer.Finish();
                     sources.clear();
                     file.Close();
                 } else {
                     // An exception before Commit leaves the output uncommitted, so a failed merge
                     // does not pass for a finished matrix.
                     CommonCode::AtomicOutput output(groupFN);
                     MatrixWriter writer(output.Writer(), groupHeader);
                     Merge(sources, writer, &filters, progress);
                     writer.Finish();
                     sources.clear();
                     output.Commit();
                 }
                 // Makes the intermediate known under its file name, by which a later group looks
                 // it up; members.at throws for a name not entered.
                 if (!last) members[groupFN] = GroupMember{groupFN, groupHeader.names, true, {}};
             });
    if (progress != nullptr) progress->RangeDone();
}

// Takes the filters back out of the header, so that Build merges by the same values it writes into
// the output. The soft thresholds are by then one per column, as Merge needs to index them.
MatrixFilters FiltersOf(const MatrixHeader& header) {
    MatrixFilters filters;
    filters.hardMin = header.hardMin;
    filters.applied = header.filters;
    filters.softMins = header.softMins;
    filters.shareMin = header.shareMin;
    filters.recurrenceMin = header.recurrenceMin;
    filters.presence = header.presence;
    return filters;
}

} // namespace

// Integer division, held between 1 and 8 a thread: 100 inputs give 8, 200 give 4, 300 give 2, and
// from 800 on it stays at 1. So 8 threads with 200 inputs make 32 parts. No inputs or no threads
// count as one.
uint64_t MatrixBuild::NoParts(int32_t noThreads, size_t noInputs) {
    const uint64_t perThread = std::clamp<uint64_t>(
        partsPerThread * inputsForAllParts / std::max<size_t>(noInputs, 1), 1, partsPerThread);
    return perThread * static_cast<uint64_t>(std::max(noThreads, 1));
}

// The largest need of a single input, not the sum. Matrices and plain tables are covered by the
// starting value; a compact file of 160 MiB needs 4.5 MiB of window and 10 MiB of index, 14.5 MiB
// in all.
uint64_t MatrixBuild::InputBytes(const std::vector<MatrixInput>& inputs) {
    uint64_t most = bytesPerInput;
    for (const MatrixInput& input : inputs) {
        if (input.IsMatrix() ||
            !(TableInput::IsCompactName(input.fileName) || ForeignTable::IsForeignName(input.fileName)))
            continue;
        // A block of 256 entries takes 24 bytes of index and at least 16 of the file (a foreign table's
        // entries are larger still than a compact one's), so the index is below the file's size over 16.
        // A foreign table read through a copy made already: the copy's size.
        const ForeignTableCopy* copy =
            input.foreign.copies != nullptr ? input.foreign.copies->Find(input.fileName) : nullptr;
        std::error_code error;
        // The form with an error code does not throw: a file whose size cannot be read counts with
        // its window alone.
        const uint64_t fileBytes = std::filesystem::file_size(copy != nullptr ? copy->Path() : input.fileName, error);
        most = std::max(most, compactWindowBytes + (error ? 0 : fileBytes / 16));
    }
    return most;
}

MatrixHeader MatrixBuild::HeaderOf(const std::vector<MatrixInput>& inputs, const MatrixFilters& filters) {
    MatrixHeader header;
    std::map<std::string, std::string> seen; // name to the file that gave it
    bool first = true;
    std::string firstFN;
    TableMode firstMode = TableMode::canonical;
    // The first input sets the k-mer length and strand mode, and each later one is compared with
    // it; its file name is kept for the messages.
    const auto kind = [&](const std::string& fileName, int32_t k, bool canonical) {
        if (first) {
            header.merSize = k;
            header.canonical = canonical;
            firstFN = fileName;
            first = false;
        } else if (k != header.merSize) {
            throw CommonCode::VarnokError(fileName + ": k-mer length " + std::to_string(k) + ", while " +
                                          firstFN + " has " + std::to_string(header.merSize));
        } else if (canonical != header.canonical) {
            throw CommonCode::VarnokError(fileName + ": " + (canonical ? "canonical" : "non-canonical") +
                                          " counts, while " + firstFN + " holds " +
                                          (header.canonical ? "canonical" : "non-canonical") + " ones");
        }
    };
    const auto add = [&](const std::string& name, const std::string& fileName) {
        if (name.empty() || name.find_first_of("\t\n\r") != std::string::npos || name.size() > 65535)
            throw CommonCode::VarnokError(fileName + ": sample name \"" + name +
                                          "\" is empty, too long or holds a tab or line break");
        // emplace leaves an existing entry as it is, so on a duplicate place->second names the
        // file that gave the name first.
        const auto [place, fresh] = seen.emplace(name, fileName);
        if (!fresh)
            throw CommonCode::VarnokError(fileName + ": sample name " + name + " given twice (also for " +
                                          place->second + ")");
        header.names.push_back(name);
    };
    (void)firstMode;
    for (const MatrixInput& input : inputs) {
        if (input.IsMatrix()) {
            const MatrixReader reader(input.fileName);
            const MatrixHeader& old = reader.Header();
            const std::vector<std::string> applied = old.FiltersApplied();
            // Such a matrix has already lost rows or counts by rules that looked at its own
            // samples only, and they cannot be restored for a larger set.
            if (!applied.empty()) {
                std::string words;
                for (const std::string& word : applied)
                    words += (words.empty() ? "" : ", ") + word;
                throw CommonCode::VarnokError(
                    input.fileName + ": built with " + words +
                    ", which depend on every sample: give a matrix built without them");
            }
            // Counts under a higher minimum are already gone, and those kept under a lower one
            // would not be removed by MatrixSource, so the columns would follow different rules.
            if (old.hardMin != filters.hardMin)
                throw CommonCode::VarnokError(input.fileName + ": built with --hard-min " +
                                              std::to_string(old.hardMin) + ", not " +
                                              std::to_string(filters.hardMin));
            kind(input.fileName, old.merSize, old.canonical);
            for (const std::string& name : old.names)
                add(name, input.fileName);
        } else {
            const TableInput table(input.fileName, input.foreign);
            kind(input.fileName, table.MerSize(), table.Mode() == TableMode::canonical);
            add(input.name, input.fileName);
        }
    }
    header.hardMin = filters.hardMin;
    header.filters = filters.applied;
    header.presence = filters.presence;
    header.shareMin = filters.shareMin;
    header.recurrenceMin = filters.recurrenceMin;
    header.softMins = filters.softMins;
    // Done after the loop, when the number of columns is known. Missing thresholds become 1, which
    // makes every count present solid; surplus ones are cut off.
    header.softMins.resize(header.names.size(), 1);
    return header;
}

void MatrixBuild::Build(const std::vector<MatrixInput>& inputs, const MatrixHeader& header,
                        const std::string& outputFN, const MerRange& range, int32_t noThreads, size_t fanIn,
                        const std::string& tempParent, MatrixProgress* progress) {
    const MatrixFilters filters = FiltersOf(header);
    const size_t slash = outputFN.rfind('/');
    // The cut keeps the slash: "out/m.kmx" gives "out/", and a bare "m.kmx" gives ".".
    const std::string parent = !tempParent.empty()          ? tempParent
                               : slash == std::string::npos ? "."
                                                            : outputFN.substr(0, slash + 1);
    const MerBounds whole = MerBounds::Of(range, header.merSize);
    const std::vector<MerBounds> parts =
        noThreads <= 1
            ? std::vector<MerBounds>{whole}
            : MatrixPartition::Balanced(inputs, whole, NoParts(noThreads, inputs.size()), noThreads);
    if (progress != nullptr) progress->Start(parts.size());
    // A single range is merged straight into the output, without parts or a join, whatever the
    // number of threads.
    if (parts.size() == 1) {
        BuildRange(inputs, header, filters, outputFN, false, whole, fanIn, parent, progress);
        if (progress != nullptr) progress->Finish();
        return;
    }
    // Declared before the join, so it is destroyed after it and the part files outlast their
    // reader, also when an exception unwinds.
    const CommonCode::TempDirectory directory(parent);
    std::vector<std::string> partFNs;
    for (size_t t = 0; t < parts.size(); ++t)
        partFNs.push_back(directory.Path() + "part" + std::to_string(t + 1) + ".kmx");
    // The parts are listed in the order of their ranges, which is the order their rows must have
    // in the output, whichever finishes first.
    MatrixPartJoin join(outputFN, header, partFNs);
    // Each task writes its own part file and shares only the join and the progress. PartDone
    // follows BuildRange because the part is complete and closed only then.
    CommonCode::WorkerThreads::ForEach(noThreads, parts.size(), [&](size_t t, int32_t) {
        BuildRange(inputs, header, filters, partFNs[t], true, parts[t], fanIn, directory.Path(), progress);
        join.PartDone(t);
    });
    join.Finish();
    if (progress != nullptr) progress->Finish();
}

std::vector<uint32_t> MatrixBuild::SpectrumValleys(const std::vector<MatrixInput>& inputs, int32_t noThreads,
                                                   uint32_t hardMin, MatrixProgress* progress) {
    // One slot per input, so threads never write to the same element and the result does not
    // depend on which finishes first.
    std::vector<std::vector<uint32_t>> perInput(inputs.size());
    if (progress != nullptr) progress->StartSpectra(inputs.size());
    // K-mers read are reported in batches, so that the shared counter is not touched per k-mer.
    constexpr uint64_t reportEvery = 1 << 16;
    const auto read = [&](uint64_t& unreported) {
        if (++unreported == reportEvery) {
            if (progress != nullptr) progress->MersRead(unreported);
            unreported = 0;
        }
    };
    CommonCode::WorkerThreads::ForEach(noThreads, inputs.size(), [&](size_t i, int32_t) {
        uint64_t unreported = 0;
        // Reports the remainder below a full batch before the input is marked done, so that no
        // k-mers are left out of the count.
        const auto done = [&] {
            if (progress == nullptr) return;
            progress->MersRead(unreported);
            progress->SpectrumDone();
        };
        const auto valley = [](const CoverageHistogram& histogram) {
            const SpectrumFigures figures = histogram.Estimate();
            return static_cast<uint32_t>(std::min<uint64_t>(figures.valley, UINT32_MAX));
        };
        if (!inputs[i].IsMatrix()) {
            // The column number is irrelevant here: only Count is read, never Append.
            TableSource source(inputs[i].fileName, inputs[i].foreign, MerBounds(), hardMin, 0);
            CoverageHistogram histogram;
            while (source.Next()) {
                histogram.Add(source.Count(), 1);
                read(unreported);
            }
            perInput[i] = {valley(histogram)};
            done();
            return;
        }
        // One pass fills a histogram for each sample. hardMin is not applied, as the matrix holds
        // only counts that passed its own minimum, which HeaderOf requires to be the same.
        MatrixReader reader(inputs[i].fileName);
        const size_t noSamples = reader.Header().NoSamples();
        std::vector<CoverageHistogram> histograms(noSamples);
        std::vector<uint32_t> counts(noSamples);
        while (reader.Next()) {
            reader.Counts(counts.data());
            // A 0 means the k-mer is absent from the sample. It is skipped so that the histogram
            // matches the one from the sample's table, where absent k-mers do not appear.
            for (size_t s = 0; s < noSamples; ++s)
                if (counts[s] != 0) histograms[s].Add(counts[s], 1);
            read(unreported);
        }
        for (const CoverageHistogram& histogram : histograms)
            perInput[i].push_back(valley(histogram));
        done();
    });
    std::vector<uint32_t> valleys;
    // Joined in input order, which gives the thresholds the same column order as HeaderOf gives
    // the names.
    for (const std::vector<uint32_t>& some : perInput)
        valleys.insert(valleys.end(), some.begin(), some.end());
    return valleys;
}

} // namespace Varnok
