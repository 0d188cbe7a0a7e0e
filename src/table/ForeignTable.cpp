/*
 * Chooses a reader for another counter's table by file name and turns its stream into count table
 * entries. Open takes anything not ending in .kff or .jf for a KMC database, so IsForeignName is
 * the test to make first. Readers that are not in order get wrapped in a ForeignTableSort, so
 * WriteEntries can pass blocks straight to a sink that insists on ascending k-mers.
 */
#include "table/ForeignTable.h"

#include <cctype>
#include <sys/stat.h>
#include <vector>

#include "kmer/MerWord.h"

#include "kmer/LongMers.h"
#include "table/CountTableFile.h"
#include "table/ForeignTableSort.h"
#include "table/JellyfishReader.h"
#include "table/KffReader.h"
#include "table/KmcDatabaseReader.h"

namespace Varnok {

namespace {

// Only the name is lowered, so suffix must be given in lower case. A name that is nothing but the
// suffix does not match: "a.JF" ends with ".jf", ".jf" itself does not.
bool EndsWithLowered(const std::string& name, const std::string& suffix) {
    if (name.size() <= suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}

bool IsKmcName(const std::string& fileName) {
    if (fileName.size() > 8 && (fileName.ends_with(".kmc_pre") || fileName.ends_with(".kmc_suf"))) return true;
    // Tested before the disk is looked at, so reads.cbt stays a count table even if
    // reads.cbt.kmc_pre exists.
    if (EndsWithLowered(fileName, ".cbt") || EndsWithLowered(fileName, ".ncbt")) return false;
    struct stat status;
    return ::stat((fileName + ".kmc_pre").c_str(), &status) == 0;
}

} // namespace

bool ForeignTable::IsForeignName(const std::string& fileName) {
    return EndsWithLowered(fileName, ".kff") || EndsWithLowered(fileName, ".jf") || IsKmcName(fileName);
}

std::unique_ptr<ForeignTable> ForeignTable::Open(const std::string& fileName, const ForeignSortOptions& sort) {
    std::unique_ptr<ForeignTable> table;
    if (EndsWithLowered(fileName, ".kff"))
        table = std::make_unique<KffReader>(fileName);
    else if (EndsWithLowered(fileName, ".jf"))
        table = std::make_unique<JellyfishReader>(fileName);
    else
        table = std::make_unique<KmcDatabaseReader>(fileName); // its bins merged as they are read
    if (table->InOrder()) return table;
    // The sort reads its whole source while being constructed, so faults in the input's entries
    // can already throw here.
    return std::make_unique<ForeignTableSort>(std::move(table), sort);
}

CommonCode::LongMer ForeignTable::CanonicalOf(CommonCode::LongMer mer, int32_t k) {
    return CommonCode::LongMers::Canonical(mer, k);
}

uint64_t ForeignTable::WriteEntries(ForeignTable& table, CountSink& writer) {
    const int32_t k = table.MerSize();
    uint64_t noEntries = 0;
    constexpr size_t blockEntries = 8192;
    std::vector<ForeignEntry> block(blockEntries);
    // Decided by k alone: a 32-mer would fit 64 bits, and the sort keeps it so, but its table has
    // long entries.
    if (HoldsLongEntries(k)) {
        std::vector<LongCountTableEntry> out(blockEntries);
        while (const size_t n = table.Read(block.data(), block.size())) {
            for (size_t i = 0; i < n; ++i) {
                out[i].SetMer(block[i].mer);
                out[i].forward = block[i].count;
                out[i].reverse = 0;
            }
            writer.WriteLong(out.data(), n);
            noEntries += n;
        }
    } else {
        std::vector<CountTableEntry> out(blockEntries);
        while (const size_t n = table.Read(block.data(), block.size())) {
            // A k-mer of at most 31 bases takes 62 bits, so the high half holds all of it.
            for (size_t i = 0; i < n; ++i)
                out[i] = CountTableEntry::Of(CommonCode::LongMers::High(block[i].mer), block[i].count, 0);
            writer.Write(out.data(), n);
            noEntries += n;
        }
    }
    return noEntries;
}

} // namespace Varnok
