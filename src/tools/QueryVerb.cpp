#include "tools/QueryVerb.h"
#include "tools/MatrixVerb.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "cli/OptionSpelling.h"
#include "kmer/LongMers.h"
#include "kmer/kMers.h"
#include "platform/MemoryBudget.h"
#include "platform/VarnokError.h"
#include "seqio/BufferedReader.h"
#include "seqio/FdTextReader.h"
#include "seqio/ReadBatch.h"
#include "seqio/SeqFiles.h"
#include "seqio/Sequence.h"
#include "table/CompactTableReader.h"
#include "table/CountTableReader.h"
#include "tools/EntryTraits.h"
#include "tools/MappedCountTable.h"
#include "table/ForeignTable.h"
#include "tools/ForeignTableCopy.h"
#include "tools/TableInput.h"
#include "tools/TextDestination.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {

constexpr const char* usage =
    "Usage: varnok-tools query TABLE [KMER...] [-f FILE] [-reads FILE] [-o FILE] [-mem SIZE] [--force]\n"
    "  Prints the counts of k-mers in a count table: one line per k-mer, in input order,\n"
    "  kmer<TAB>forward<TAB>reverse<TAB>total, 0 for a k-mer the table does not hold.\n"
    "  A canonical table (.cbt) is looked up by the k-mer's canonical form and gives that entry's counts;\n"
    "  a non-canonical one (.ncbt) by the k-mer as given. The table's order is checked at one entry in\n"
    "  4096 and otherwise trusted (info --check verifies it).\n"
    "  KMER        a k-mer of the table's length, A, C, G, T in either case\n"
    "  -f FILE     the k-mers of a text file, one a line (blank lines are passed over)\n"
    "  -reads FILE every k-mer of a FASTA or FASTQ file, in read order (k-mers holding a non-base are\n"
    "              passed over)\n"
    "  Both files may be plain or compressed with gzip, bzip2, xz or zstd.\n"
    "  -o FILE     write to FILE instead of standard output\n"
    "  --force     replace FILE when it exists (without it an existing FILE is refused)\n"
    "  -mem SIZE   memory budget, as the counter's -mem and by default its default: another tool's table\n"
    "              not stored in order (a Jellyfish output, KMC's KFF file) is sorted within it\n"
    "  K-mers from arguments and files are taken in the order given.\n";

// Queries are looked up and printed in batches of this many, so memory stays bounded for any input.
constexpr size_t batchSize = size_t{1} << 20;

// One origin of queries. For Kind::mer the text is the k-mer itself, for the other two kinds it is
// a file name.
struct QuerySource {
    enum class Kind { mer, merFile, readsFile } kind;
    std::string text;
};

struct QueryArguments {
    std::string tableFN;
    std::string outputFN; // empty: standard output
    std::vector<QuerySource> sources;
    ForeignCopyOptions foreign; // -mem
    bool help = false;
    bool force = false;
    bool cleanStale = false; // --tmp-clean
};

// Options take one or two dashes, as every verb's do; after "--" every argument is a k-mer.
QueryArguments ParseQueryArguments(const std::vector<std::string>& args) {
    auto fail = [](const std::string& cause) {
        return CommonCode::VarnokError("varnok-tools query: " + cause);
    };
    QueryArguments parsed;
    bool namesOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size() || args[i + 1].empty()) throw fail(arg + " needs a file name");
            return args[++i];
        };
        const bool isOption = !namesOnly && arg.size() > 1 && arg[0] == '-';
        const std::string option = isOption && arg[1] == '-' ? arg.substr(1) : arg;
        if (!isOption) {
            if (parsed.tableFN.empty())
                parsed.tableFN = arg;
            else
                parsed.sources.push_back({QuerySource::Kind::mer, arg});
        } else if (option == "-") {
            namesOnly = true;
        } else if (option == "-h" || option == "-help") {
            parsed.help = true;
        } else if (option == "-f") {
            parsed.sources.push_back({QuerySource::Kind::merFile, value()});
        } else if (option == "-reads") {
            parsed.sources.push_back({QuerySource::Kind::readsFile, value()});
        } else if (option == "-o") {
            parsed.outputFN = value();
        } else if (option == "-mem") {
            // As the counter's -mem and every verb's; a value is a memory size, not a file name.
            if (i + 1 >= args.size() || args[i + 1].empty()) throw fail(arg + " needs a value");
            const std::string& given = args[++i];
            std::string cause;
            const std::optional<int64_t> bytes = CommonCode::ParseMemorySize(given, &cause);
            if (!bytes) throw fail("invalid memory budget: " + given + " (" + cause + ")");
            parsed.foreign.memoryBudget = *bytes;
        } else if (option == "-force") {
            parsed.force = true;
        } else if (option == "-tmp-clean") {
            parsed.cleanStale = true;
        } else {
            throw fail("unknown option " + arg +
                       OptionSpelling::DidYouMean(arg, {{"f", true},
                                                        {"reads", true},
                                                        {"o", true},
                                                        {"mem", true},
                                                        {"force", false},
                                                        {"tmp-clean", false},
                                                        {"h", false},
                                                        {"help", false}}) +
                       " (query -h lists them)");
        }
    }
    if (parsed.help) return parsed;
    if (parsed.tableFN.empty()) throw fail("no count table given (query -h)");
    if (parsed.sources.empty()) throw fail("no k-mers given: KMER arguments, -f FILE or -reads FILE");
    if (parsed.outputFN == parsed.tableFN)
        throw CommonCode::VarnokError(parsed.outputFN + ": the output would replace the table queried");
    ToolArguments::ReportStaleTemporaries(parsed.outputFN, parsed.cleanStale);
    ToolArguments::CheckMayReplace(parsed.outputFN, parsed.force);
    return parsed;
}

// A compact table looked up as a mapped one is: a batch's queries in ascending order, so that those in one
// block decode it once.
template <class Entry> class CompactQueryTable {
public:
    using Mer = typename EntryTraits<Entry>::Mer;
    struct BatchScratch {
        std::vector<std::pair<Mer, uint64_t>> order;
    };
    // The table opened once, for its k and its lookups.
    explicit CompactQueryTable(const CompactTableReader& reader) : reader(reader) {}
    int32_t MerSize() const { return reader.MerSize(); }
    void FindBatch(const Mer* mers, size_t noMers, Entry* found, BatchScratch& scratch) const {
        scratch.order.resize(noMers);
        for (size_t i = 0; i < noMers; ++i) scratch.order[i] = {mers[i], i};
        std::sort(scratch.order.begin(), scratch.order.end());
        for (const auto& [mer, i] : scratch.order)
            if (!reader.Find(mer, found[i])) found[i] = Entry::Of(mer, 0, 0);
    }

private:
    const CompactTableReader& reader;
};

// Collects queries, looks them up a batch at a time and writes their lines in the order they came. Entry is
// the table's entry type, Mer its k-mer word; Table a mapped cbt or a compact table.
template <class Entry, class Table = BasicMappedCountTable<Entry>> class QueryBatch {
public:
    using Traits = EntryTraits<Entry>;
    using Mer = typename Traits::Mer;

    // Keeps a reference to the table and a plain pointer to the writer, so both must outlive the
    // batch. A null file selects standard output. Nothing is flushed on destruction: the owner
    // calls Flush after the last Add.
    QueryBatch(const Table& table, bool canonical, CommonCode::BinaryWriter* file)
        : table(table), canonical(canonical), file(file) {
        queried.reserve(batchSize);
        keys.reserve(batchSize);
    }

    // mer: packed as the table's k-mers are, table.MerSize() bases.
    void Add(Mer mer) {
        // queried keeps the k-mer as asked, for printing, while keys holds the form to look up. In
        // a canonical table that is the smaller packed value of the k-mer and its reverse
        // complement. Both grow together, so index i means the same query in queried, keys and
        // found.
        queried.push_back(mer);
        keys.push_back(canonical ? std::min(mer, Traits::ReverseComplement(mer, table.MerSize())) : mer);
        if (queried.size() == batchSize) Flush();
    }

    // Looks up and writes all that is waiting, then empties the batch for reuse. An empty batch is
    // a no-op, as happens at the end when the number of queries is an exact multiple of batchSize.
    void Flush() {
        if (queried.empty()) return;
        found.resize(keys.size());
        table.FindBatch(keys.data(), keys.size(), found.data(), scratch);
        const size_t merSize = static_cast<size_t>(table.MerSize());
        // Upper bound of a line: three counts of a tab and at most 20 digits take 63 bytes and the
        // newline one more, within the 72 allowed beside the k-mer. For 21-mers that is 93 bytes a
        // line. The loop writes through a raw pointer, so a longer line format needs a larger
        // bound.
        const size_t lineMax = merSize + 3 * 24;
        text.resize(queried.size() * lineMax);
        char* out = text.data();
        for (size_t i = 0; i < queried.size(); ++i) {
            Traits::Expand(queried[i], table.MerSize(), out);
            out += merSize;
            const Entry& entry = found[i];
            // One count is widened before the addition, so the sum is formed in 64 bits and not in
            // a narrower field type.
            const uint64_t counts[3] = {entry.forward, entry.reverse,
                                        uint64_t{entry.forward} + entry.reverse};
            for (uint64_t count : counts) {
                *out++ = '\t';
                // 20 characters hold the largest 64-bit value, 18446744073709551615, so the
                // conversion cannot run out of room and its error code needs no test.
                out = std::to_chars(out, out + 20, count).ptr;
            }
            *out++ = '\n';
        }
        // The buffer was sized for the longest lines; only the part actually filled is written.
        const size_t length = static_cast<size_t>(out - text.data());
        if (file != nullptr) {
            file->Write(text.data(), length);
        } else if (!std::cout.write(text.data(), static_cast<std::streamsize>(length))) {
            throw CommonCode::VarnokError("standard output: cannot write the query results");
        }
        // Clearing keeps the vectors' capacity, so later batches do not allocate it again.
        queried.clear();
        keys.clear();
    }

private:
    const Table& table;
    const bool canonical;
    CommonCode::BinaryWriter* file;
    std::vector<Mer> queried, keys;
    std::vector<Entry> found;
    typename Table::BatchScratch scratch;
    std::string text;
};

// The text of a k-mer for a message: whole up to 64 characters, else its start and how long it is (a bad
// line of ten million characters is not echoed).
std::string Shown(std::string_view text) {
    constexpr size_t shownMax = 64;
    if (text.size() <= shownMax) return std::string(text);
    return std::string(text.substr(0, shownMax)) + "... (" + std::to_string(text.size()) + " characters)";
}

// "FILE: line N: " when fileName is not null, else nothing.
std::string Where(const std::string* fileName, int64_t lineNo) {
    return fileName != nullptr ? *fileName + ": line " + std::to_string(lineNo) + ": " : "";
}

// The k-mer the text spells, or an error naming it, after "FILE: line N: " when fileName is not null. The
// message is only built on failure: a file of a hundred million k-mers takes no allocation per line.
template <class Entry>
typename EntryTraits<Entry>::Mer ParseMer(std::string_view text, int32_t merSize,
                                          const std::string* fileName = nullptr, int64_t lineNo = 0) {
    auto fail = [&](const std::string& cause) {
        return CommonCode::VarnokError(Where(fileName, lineNo) + "k-mer " + Shown(text) + ": " + cause);
    };
    if (text.size() != static_cast<size_t>(merSize))
        throw fail(std::to_string(text.size()) + " bases long, the table's k-mers " +
                   std::to_string(merSize));
    for (char c : text)
        if (CommonCode::kMers::baseCodes[static_cast<uint8_t>(c)] < 0)
            throw fail("'" + std::string(1, c) + "' is not a base (A, C, G, T)");
    return EntryTraits<Entry>::Condense(text, merSize);
}

// Blanks a line of a k-mer file may hold around its k-mer, beyond which the line is refused unread: memory
// stays bounded for any file (/dev/zero holds one endless line).
constexpr size_t lineSlack = 256;

template <class Entry, class Table>
void AddMerFile(const std::string& fileName, int32_t merSize, QueryBatch<Entry, Table>& batch) {
    CommonCode::FdTextReader reader(fileName);
    const size_t maxLine = static_cast<size_t>(merSize) + lineSlack;
    std::string_view line;
    bool lineEnded = false;
    for (int64_t lineNo = 1; reader.ReadLinePart(maxLine, line, lineEnded); ++lineNo) {
        if (!lineEnded)
            throw CommonCode::VarnokError(Where(&fileName, lineNo) + "a line of more than " +
                                          std::to_string(maxLine) + " characters, the table's k-mers " +
                                          std::to_string(merSize) +
                                          " bases long: " + Shown(line.substr(0, 16)) + "...");
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) continue;
        const size_t last = line.find_last_not_of(" \t\r");
        batch.Add(ParseMer<Entry>(line.substr(first, last - first + 1), merSize, &fileName, lineNo));
    }
}

// Adds every k-mer of the piece without a non-base, in read order.
template <class Table>
void AddReadMers(std::string_view read, int32_t merSize, std::vector<uint64_t>& mers,
                 std::vector<uint8_t>& valid, QueryBatch<CountTableEntry, Table>& batch) {
    const int32_t noMers = CommonCode::kMers::GenerateMersFromRead(read, merSize, mers, valid);
    for (int32_t i = 0; i < noMers; ++i)
        if (valid[i]) batch.Add(mers[i]);
}

// The long form: the k-mer rolled one base at a time, restarted after a non-base.
template <class Table>
void AddReadMers(std::string_view read, int32_t merSize, std::vector<uint64_t>&, std::vector<uint8_t>&,
                 QueryBatch<LongCountTableEntry, Table>& batch) {
    CommonCode::LongMer mer = 0;
    int32_t run = 0; // the bases since the last non-base, up to merSize
    for (const char base : read) {
        if (!CommonCode::LongMers::CondenseMerIncremental(merSize, mer, base, mer)) {
            run = 0;
            continue;
        }
        if (run < merSize) ++run;
        if (run == merSize) batch.Add(mer);
    }
}

template <class Entry, class Table>
void AddReadsFile(const std::string& fileName, int32_t merSize, QueryBatch<Entry, Table>& batch) {
    // The reader settles the format from the first record as it reads, so that a stream (a pipe, /dev/stdin)
    // is opened once; an empty file holds no k-mers. Records come in windows of a bounded number of bases
    // that overlap by k - 1, so that memory stays bounded however long a record (a chromosome of FASTA) and
    // every k-mer lies in exactly one window.
    CommonCode::BufferedReader reader(CommonCode::ReadFormat::fromStart, fileName);
    CommonCode::ReadBatch bases;
    std::vector<uint64_t> mers;
    std::vector<uint8_t> valid;
    while (reader.FillBatch(bases, merSize - 1) > 0)
        for (int32_t p = 0; p < bases.NoPieces(); ++p)
            AddReadMers(bases.Bases(p), merSize, mers, valid, batch);
    reader.Close();
}

// Looks up every source's k-mers in the table and writes their lines; Entry is the table's entry type.
template <class Entry, class Table>
void RunQueries(const QueryArguments& parsed, const Table& table, bool canonical,
                std::optional<TextDestination>& output) {
    QueryBatch<Entry, Table> batch(table, canonical, output ? &output->Writer() : nullptr);
    for (const QuerySource& source : parsed.sources) {
        switch (source.kind) {
        case QuerySource::Kind::mer:
            batch.Add(ParseMer<Entry>(source.text, table.MerSize()));
            break;
        case QuerySource::Kind::merFile:
            AddMerFile(source.text, table.MerSize(), batch);
            break;
        case QuerySource::Kind::readsFile:
            AddReadsFile(source.text, table.MerSize(), batch);
            break;
        }
    }
    batch.Flush();
}

} // namespace

int RunQueryVerb(const std::vector<std::string>& args) {
    if (NamesMatrix(args)) return RunMatrixQuery(args);
    const QueryArguments given = ParseQueryArguments(args);
    if (given.help) {
        std::cout << usage;
        return 0;
    }
    // Another tool's table is looked up in a compact table copied from it.
    std::optional<ForeignTableCopy> foreign;
    if (ForeignTable::IsForeignName(given.tableFN)) foreign.emplace(given.tableFN, given.foreign);
    const QueryArguments parsed = [&] {
        QueryArguments local = given;
        if (foreign) local.tableFN = foreign->Path();
        return local;
    }();
    const bool canonical = foreign ? foreign->Canonical()
                                   : TableInput::ModeOfName(parsed.tableFN) == TableMode::canonical;
    TableInput::CheckIsFile(parsed.tableFN);
    // A compact table (another tool's table's copy is one) is opened once, its index read once; a cbt's k
    // is read from its header before it is mapped.
    std::optional<CompactTableReader> compact;
    if (TableInput::IsCompactName(parsed.tableFN)) compact.emplace(parsed.tableFN);
    const int32_t merSize = compact ? compact->MerSize() : CountTableReader(parsed.tableFN, {}, 64).MerSize();
    std::optional<TextDestination> output;
    if (!parsed.outputFN.empty()) output.emplace(parsed.outputFN);
    CommonCode::WithMerWord(merSize, [&]<class Word>(std::type_identity<Word>) {
        using Entry = CountTableEntryOf<Word>;
        if (compact)
            RunQueries<Entry>(parsed, CompactQueryTable<Entry>(*compact), canonical, output);
        else
            RunQueries<Entry>(parsed, BasicMappedCountTable<Entry>(parsed.tableFN), canonical, output);
    });
    if (output) {
        output->Commit();
    } else if (!std::cout.flush()) {
        throw CommonCode::VarnokError("standard output: cannot write the query results");
    }
    return 0;
}

} // namespace Varnok
