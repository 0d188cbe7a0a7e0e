/*
 * Keeps each option as a row of spellings, usage text and an action, and answers lookups from
 * those rows. The reader of the command line finds a row by name, fills typed and value in an
 * OptionParse and calls apply, which writes to the settings. A refusal is not thrown: Fail prints
 * a line and sets stopStatus, so the reader has to look there after an action. Order matters for
 * text output, since -textformat is refused until -text has been applied.
 */
#include "driver/OptionTable.h"

#include <charconv>
#include <optional>
#include <ostream>
#include <system_error>

#include "driver/CommandLine.h"
#include "driver/PlainText.h"
#include "kmer/MerWord.h"
#include "platform/MemoryBudget.h"

namespace Varnok {

namespace {

// A signed decimal whole number filling the whole text; one leading '+' is allowed, blanks are not.
template <typename Int> bool ParseWhole(const std::string& text, Int& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes no '+', so it is stepped over here, but only before a digit: "+5" gives 5,
    // while "+-5" keeps its plus and is refused.
    if (first != last && *first == '+' && last - first > 1 && first[1] >= '0' && first[1] <= '9') ++first;
    auto [end, ec] = std::from_chars(first, last, value);
    // Leftover text is a failure too: "12x" stops at the x, so end is not last. By then value
    // already holds 12, whereas an overflow leaves it untouched, so value means nothing after
    // false.
    return ec == std::errc() && end == last && first != last;
}

// The column the descriptions start in: two blanks, the widest left column ("-textformat F, -tf F"), two.
constexpr size_t helpColumn = 24;

void SetMerSize(OptionParse& p) {
    if (!ParseWhole(p.value, p.settings.count.merSize)) return p.Invalid("k-mer length");
    if (p.settings.count.merSize > CommonCode::maxMerSize)
        return p.Fail("k-mer length must be at most " + std::to_string(CommonCode::maxMerSize) + ": " +
                      std::to_string(p.settings.count.merSize));
    // A length that does not parse or is above the maximum has returned before this, leaving the
    // flag false.
    p.merSizeGiven = true;
}

void SetSize(OptionParse& p) {
    if (ParseWhole(p.value, p.settings.count.estimatedDistinct)) return;
    // A hash size given as a memory size (100M), as another counter takes it: say which option that is here.
    const char last = p.value.empty() ? '0' : p.value.back();
    // "100M" ends in a letter and parses as a memory size, so the message points to -mem 100M. A
    // value ending in a digit, such as one too large for the field, gets the plain message below,
    // as does an empty one, for which '0' stands in because back() needs a character.
    if ((last < '0' || last > '9') && CommonCode::ParseMemorySize(p.value))
        return p.Fail("invalid table size: " + p.value +
                      ": -size is a number of distinct k-mers; memory is -mem " + p.value);
    p.Invalid("table size");
}

void SetMemory(OptionParse& p) {
    std::string cause;
    const std::optional<int64_t> bytes = CommonCode::ParseMemorySize(p.value, &cause);
    if (!bytes) return p.Fail("invalid memory budget: " + p.value + " (" + cause + ")");
    p.settings.count.memoryBudget = *bytes;
    // Recorded apart from the number, which alone cannot tell a typed budget from a default.
    p.settings.memoryBudgetGiven = true;
}

void SetFormat(OptionParse& p) {
    const std::string word = PlainText::Lowered(p.value);
    if (word == "fasta" || word == "fa" || word == "fna")
        p.settings.fileFormat = ReadFormat::fasta;
    else if (word == "fastq" || word == "fq")
        p.settings.fileFormat = ReadFormat::fastq;
    else
        p.Fail("unknown file format: " + p.value);
}

void SetThreads(OptionParse& p) {
    if (!ParseWhole(p.value, p.settings.count.noThreads)) p.Invalid("thread count");
}

void SetMinCount(OptionParse& p) {
    // Another counter's -m is its memory in gigabytes: the short spelling says what it means here.
    if (p.typed == "-m" && (PlainText::AllDigits(p.value) || CommonCode::ParseMemorySize(p.value)))
        p.err << "-m " << p.value << " is the minimum count here; memory is -mem " << p.value
              << (PlainText::AllDigits(p.value) ? "G" : "") << std::endl;
    // The note above refuses nothing: -m 4 prints it, suggesting -mem 4G, and still sets 4. -m 4G
    // prints it without a second G and then fails here, because the G is left over. -min 4 prints
    // no note.
    if (!ParseWhole(p.value, p.settings.count.minCount)) p.Invalid("minimum count");
}

// Unlike SetFormat, an unknown word here only prints a note: stopStatus stays as it is and the
// format set before remains in force.
void SetTextFormat(OptionParse& p) {
    if (!p.settings.textWanted) return p.Fail(p.typed + " needs a -text file before it");
    const std::string word = PlainText::Lowered(p.value);
    if (word == "pairs")
        p.settings.wantedTextFormat = TextFormat::tabPairs;
    else if (word == "summed")
        p.settings.wantedTextFormat = TextFormat::tabSummed;
    else if (word == "fapairs")
        p.settings.wantedTextFormat = TextFormat::faPairs;
    else if (word == "fasummed")
        p.settings.wantedTextFormat = TextFormat::faSummed;
    else
        p.err << "unknown text format ignored: " << word << std::endl;
}

// The rows hold views, so their texts must outlive them, as string literals do. -canonical and
// -noncanonical write the same field, so the one applied last wins.
const std::vector<OptionRow> rows = {
    {"k", "", "K", "k-mer length", "k-mer length, 1 to 63 (required)", SetMerSize},
    {"size", "s", "N", "table size", "expected number of distinct k-mers (a hint for speed only)", SetSize},
    {"mem", "", "SIZE", "memory budget",
     "memory budget (the peak) in bytes, with K, M or G (1024-based): 4G, 500M\n"
     "(default: half the physical memory or the cgroup limit)",
     SetMemory},
    {"format", "f", "F", "file format", "read format: fasta, fa, fna or fastq, fq (default: detected)",
     SetFormat},
    {"threads", "t", "N", "thread count", "counting threads, 1 to 1024, or 0 for every core (default 1)",
     SetThreads},
    {"min", "m", "N", "minimum count", "leave out k-mers counted fewer than N times (default 1)",
     SetMinCount},
    {"tmp", "", "DIR", "temporary directory", "directory for temporary files (default: current directory)",
     [](OptionParse& p) { p.settings.count.tempDir = p.value; }},
    {"tmp-clean", "", "", "", "remove what killed earlier runs left in -tmp and beside the outputs",
     [](OptionParse& p) { p.settings.cleanTempDir = true; }},
    {"r", "", "", "", "also search subdirectories for the read files",
     [](OptionParse& p) { p.settings.searchSubdirectories = true; }},
    {"literal", "", "", "", "take read-file names as they are: '*' and '?' are no wildcards",
     [](OptionParse& p) { p.settings.literalNames = true; }},
    {"noflush", "", "", "", "write no temporary file; stop if the budget cannot hold the bins",
     [](OptionParse& p) { p.settings.count.mayUseDisk = false; }},
    {"inexact", "", "", "", "leave k-mers seen once out of the table (a smaller table to sort and write)",
     [](OptionParse& p) { p.settings.count.dropSingletons = true; }},
    {"compact", "", "", "", "write the count table compact (.cbtz, .ncbtz: about a quarter of the bytes)",
     [](OptionParse& p) { p.settings.compactTable = true; }},
    {"canonical", "", "", "", "count each k-mer with its reverse complement (default)",
     [](OptionParse& p) { p.settings.count.canonical = true; }},
    {"noncanonical", "", "", "", "count each strand on its own",
     [](OptionParse& p) { p.settings.count.canonical = false; }},
    {"text", "", "FILE", "text file name", "also write the counts as text to FILE",
     [](OptionParse& p) {
         p.settings.textFN = p.value;
         p.settings.textWanted = true;
         // Each -text starts again from pairs, so a -textformat given before a second -text is
         // lost.
         p.settings.wantedTextFormat = TextFormat::tabPairs;
     }},
    {"textformat", "tf", "F", "text format", "layout of -text: pairs (default), summed, fapairs, fasummed",
     SetTextFormat},
    {"histo", "", "FILE", "histogram file name", "write the count histogram (count, k-mers) to FILE",
     [](OptionParse& p) {
         p.settings.histoFN = p.value;
         p.settings.histoWanted = true;
     }},
    {"quiet", "", "", "", "print only warnings and errors: no settings, progress, time or summary lines",
     [](OptionParse& p) { p.settings.quiet = true; }},
    {"help", "h", "", "", "print this text",
     [](OptionParse& p) {
         OptionTable::WriteUsage(p.out);
         // Zero also ends the reading, but as a success; only a negative stopStatus lets it go on.
         p.stopStatus = 0;
     },
     "-h, -help, --help"},
    {"version", "", "", "", "print the version",
     [](OptionParse& p) {
         p.out << "varnok " << VARNOK_VERSION << std::endl;
         p.stopStatus = 0;
     },
     "-version, --version"},
};

std::vector<KnownOption> SpellingsOf(const std::vector<OptionRow>& table) {
    std::vector<KnownOption> known;
    for (const OptionRow& row : table) {
        known.push_back({row.name, !row.valueName.empty()});
        // A row with both names gives two entries, size and s for example, with the same
        // takes-a-value flag.
        if (!row.shortName.empty()) known.push_back({row.shortName, !row.valueName.empty()});
    }
    return known;
}

// Must stay below rows: objects in one source file are initialised from top to bottom, and this
// one reads the finished table.
const std::vector<KnownOption> knownOptions = SpellingsOf(rows);

// "-size N, -s N": the usage's left column of a row.
std::string Spelled(const OptionRow& row) {
    if (!row.spelled.empty()) return std::string(row.spelled);
    std::string text;
    for (const std::string_view name : {row.name, row.shortName}) {
        if (name.empty()) continue;
        if (!text.empty()) text.append(", ");
        text.append("-").append(name);
        if (!row.valueName.empty()) text.append(" ").append(row.valueName);
    }
    return text;
}

} // namespace

// Returns normally, so an action that has more to do must return straight after it.
void OptionParse::Fail(const std::string& message) {
    err << message << std::endl;
    stopStatus = 1;
}

void OptionParse::Invalid(std::string_view what) {
    Fail("invalid " + std::string(what) + ": " + value);
}

const std::vector<OptionRow>& OptionTable::Rows() {
    return rows;
}

const OptionRow* OptionTable::Find(std::string_view name) {
    // The test for an empty short name keeps an empty name from matching the first row that has
    // none.
    for (const OptionRow& row : rows)
        if (row.name == name || (!row.shortName.empty() && row.shortName == name)) return &row;
    return nullptr;
}

const std::vector<KnownOption>& OptionTable::KnownOptions() {
    return knownOptions;
}

void OptionTable::WriteUsage(std::ostream& out) {
    out << "usage: varnok OUTPUT READS... -k K [options]\n"
           "  counts the k-mers of the read files (FASTA or FASTQ, '*' and '?' wildcards allowed)\n"
           "  into OUTPUT_K.cbt (OUTPUT_K.ncbt with -noncanonical) and OUTPUT_K_stats.txt;\n"
           "  '-' reads standard input, and a named pipe or device is read as a stream\n"
           "options (each also with two dashes: --threads 8, --min 2, --mem 4G):\n";
    for (const OptionRow& row : rows) {
        const std::string left = "  " + Spelled(row);
        // "  -size N, -s N" is 15 characters, so 9 blanks follow. A left column of 24 or more gets
        // one blank, as the unsigned subtraction would otherwise wrap round to a huge count.
        out << left << std::string(left.size() < helpColumn ? helpColumn - left.size() : 1, ' ');
        for (const char c : row.help)
            if (c == '\n')
                out << '\n' << std::string(helpColumn, ' ');
            else
                out << c;
        out << '\n';
    }
    // endl flushes, so a failed write shows up here, just before Program reads errno to report it.
    out << std::endl;
}

} // namespace Varnok
