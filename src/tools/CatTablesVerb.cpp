/*
 * Joins tables or matrices that cover successive parts of the k-mer space into one output of the
 * same kind. RunCatTablesVerb parses the arguments and takes the matrix or the table path by the
 * output's name. Both paths go over the inputs twice: a first pass compares every slice with the
 * first one, and only then is the output created and the second pass copies the data in the order
 * given. During the copy the last k-mer written is carried from slice to slice, so a slice out of
 * order or given twice stops the join before the final Commit.
 */
#include "tools/CatTablesVerb.h"

#include <iostream>
#include <optional>
#include <type_traits>

#include "platform/AtomicOutput.h"
#include "platform/VarnokError.h"
#include "table/MatrixReader.h"
#include "table/MatrixWriter.h"
#include "tools/EntryTraits.h"
#include "tools/ForeignCopies.h"
#include "tools/TableOutput.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {
constexpr const char* catTablesUsage =
    "usage: varnok-tools cat-tables OUT SLICE... [-mem SIZE] [--force]\n"
    "       varnok-tools cat-tables -o OUT SLICE... [--force]\n"
    "  Joins tables written in order (the slices 1/N, 2/N, ... of --range) into the table OUT, checking "
    "that\n"
    "  each starts above the last k-mer of the slices before it. The SLICEs must share their k-mer length\n"
    "  and mode; OUT must end in their suffix (.cbt or .ncbt) and appears only when complete.\n"
    "  Matrices (.kmx, the slices of matrix --range) join the same way into the matrix OUT.kmx: their\n"
    "  headers (k, mode, samples, filters) must be the same; the result is the matrix built at once.\n"
    "  -o OUT    the output named explicitly; every other name is then an input\n"
    "  -mem SIZE memory budget, as the counter's -mem and by default its default: another tool's table\n"
    "            not stored in order (a Jellyfish output, KMC's KFF file) is sorted within it\n"
    "  --force   replace OUT when it exists (without it an existing OUT is refused: typed last, as other\n"
    "            tools take it, it would be an input replaced)\n";

// Appends the slices names to output, each checked to start above the last k-mer before it.
template <class Entry>
void JoinSlices(const std::vector<std::string>& names, const ForeignCopyOptions& foreign, TableOutput& output) {
    using Traits = EntryTraits<Entry>;
    // Until the first block has been copied, lastMer's 0 is no real k-mer. Without this flag a
    // first slice that starts at k-mer 0 would be refused, since 0 <= 0.
    bool anyEntry = false;
    typename Traits::Mer lastMer = 0;
    std::string lastFN;
    for (size_t n = 0; n < names.size(); ++n) {
        TableInput slice(names[n], foreign);
        bool firstBlock = true;
        while (slice.ReadBlock()) {
            const Entry* block = slice.Block<Entry>();
            // Tested on a slice's first block only, as the order to check here is that between
            // slices. Equality is refused too, because a k-mer may stand in the joined table only
            // once: after a slice ending at k-mer 9, one starting at 9 throws and one starting at
            // 10 is accepted.
            if (firstBlock && anyEntry && Traits::MerOf(block[0]) <= lastMer)
                throw CommonCode::VarnokError(slice.FileName() + ": starts at " +
                                              Traits::Expand(Traits::MerOf(block[0]), slice.MerSize()) +
                                              ", not above the last k-mer " +
                                              Traits::Expand(lastMer, slice.MerSize()) + " of " + lastFN);
            firstBlock = false;
            output.AddBlock(block, slice.BlockSize());
            anyEntry = true;
            // Needs a block of at least one entry, as block[0] above does. A slice that yields no
            // block leaves lastMer and lastFN alone, so the next slice is compared with the last
            // one that held entries.
            lastMer = Traits::MerOf(block[slice.BlockSize() - 1]);
            lastFN = slice.FileName();
        }
    }
}

// The match is case-sensitive: a name ending in .KMX takes the table path.
bool IsMatrixName(const std::string& fileName) {
    return fileName.ends_with(".kmx");
}

// The matrices' rows copied in order into outputFN, each slice checked to have the first slice's header
// and to start above the last k-mer before it. A row's bytes depend only on the header and its counts, so
// the copy is the matrix of every slice's rows made at once.
void JoinMatrices(const std::vector<std::string>& names, const std::string& outputFN) {
    // The serialized headers are compared as a whole, so a difference in any field they hold
    // refuses the slice. The block ends before the copy starts, which closes these readers and
    // keeps at most two matrices open at once.
    std::string firstHeader;
    {
        const MatrixReader first(names[0]);
        firstHeader = first.Header().Serialized();
        for (size_t n = 1; n < names.size(); ++n) {
            const MatrixReader slice(names[n]);
            if (slice.Header().Serialized() != firstHeader)
                throw CommonCode::VarnokError(names[n] + ": its header (k, mode, samples or filters) is not " +
                                              names[0] + "'s");
        }
    }
    CommonCode::AtomicOutput output(outputFN);
    // Built inside the loop, since it needs a header and the first slice is opened there. There is
    // at least one name, so it is set by the time Finish is called.
    std::optional<MatrixWriter> writer;
    bool anyRow = false;
    MatrixMer lastMer = 0;
    std::string lastFN;
    for (const std::string& name : names) {
        MatrixReader slice(name);
        const MatrixHeader& header = slice.Header();
        if (!writer) writer.emplace(output.Writer(), header);
        bool firstRun = true;
        while (slice.NextRows()) {
            const unsigned char* rows = slice.Row();
            const size_t length = slice.RowLength();
            if (firstRun && anyRow && MatrixRow::MerOf(header, rows) <= lastMer)
                throw CommonCode::VarnokError(name + ": starts at or below the last k-mer of " + lastFN +
                                              ": give the slices in order, each once");
            firstRun = false;
            writer->AddRows(rows, length);
            // The run's last row, for the next slice's check: the run's rows were parsed when read.
            size_t at = 0;
            // Steps over the rows by their lengths, which differ from row to row, until at is the
            // offset of the last one. With rows of 10, 12 and 9 bytes, length is 31 and at goes 0,
            // 10, 22; there 22 + 9 reaches 31 and the loop stops.
            for (;;) {
                const size_t rowLength = MatrixRow::Length(header, rows + at, length - at);
                if (rowLength == 0 || rowLength == MatrixRow::invalid || at + rowLength >= length) break;
                at += rowLength;
            }
            lastMer = MatrixRow::MerOf(header, rows + at);
            anyRow = true;
            lastFN = name;
        }
    }
    // Finish comes before Commit, so that what the writer still has to put out is part of the file
    // that appears.
    writer->Finish();
    output.Commit();
}

} // namespace

int RunCatTablesVerb(const std::vector<std::string>& args) {
    const ToolArguments arguments("cat-tables", args, {{"o", true}, {"mem", true}, {"force", false}});
    if (arguments.HelpWanted()) {
        std::cout << catTablesUsage;
        return 0;
    }
    // With -o the output is not among the names, so one slice is enough; without it the first of
    // at least two names is OUT.
    arguments.RequireNames(arguments.Has("o") ? 1 : 2, SIZE_MAX,
                           "needs OUT and at least one SLICE (see --help)");
    arguments.CheckTableOutput("varnok-tools cat-tables OUT SLICE...");
    const std::vector<std::string> names = arguments.InputNames();
    if (IsMatrixName(arguments.OutputName())) {
        for (const std::string& name : names)
            if (!IsMatrixName(name))
                throw CommonCode::VarnokError(name + ": not a matrix (.kmx), while the output " +
                                              arguments.OutputName() + " is one");
        JoinMatrices(names, arguments.OutputName());
        return 0;
    }
    // Opened one at a time, but every slice is checked before OUT is created.
    // Every slice is opened twice (checked, then joined): another tool's table is copied once, here, and
    // both openings read the copy.
    const ForeignCopies copies(names, arguments.ForeignTables());
    // copies is a local of the whole function, so it outlives the checking pass and the join that
    // both open their inputs through these options.
    const ForeignCopyOptions& foreign = copies.Options();
    TableInput first(names[0], foreign);
    for (size_t n = 1; n < names.size(); ++n)
        first.CheckSameKind(TableInput(names[n], foreign));
    TableOutput output(arguments.OutputName(), first.MerSize(), first.Mode());
    // The k-mer length is known only at run time: WithMerWord calls the lambda with the matching
    // word type, which selects the entry type JoinSlices is instantiated for.
    CommonCode::WithMerWord(first.MerSize(), [&]<class Word>(std::type_identity<Word>) {
        JoinSlices<CountTableEntryOf<Word>>(names, foreign, output);
    });
    output.Commit();
    return 0;
}

} // namespace Varnok
