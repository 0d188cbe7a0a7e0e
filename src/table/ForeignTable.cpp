#include "table/ForeignTable.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>
#include <vector>

#include "kmer/MerWord.h"

#include "kmer/LongMers.h"
#include "table/CountTableFile.h"
#include "table/JellyfishReader.h"
#include "table/KffReader.h"
#include "table/KmcDatabaseReader.h"

namespace Varnok {

namespace {

bool EndsWithLowered(const std::string& name, const std::string& suffix) {
    if (name.size() <= suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}

bool IsKmcName(const std::string& fileName) {
    if (fileName.size() > 8 && (fileName.ends_with(".kmc_pre") || fileName.ends_with(".kmc_suf"))) return true;
    if (EndsWithLowered(fileName, ".cbt") || EndsWithLowered(fileName, ".ncbt")) return false;
    struct stat status;
    return ::stat((fileName + ".kmc_pre").c_str(), &status) == 0;
}

} // namespace

bool ForeignTable::IsForeignName(const std::string& fileName) {
    return EndsWithLowered(fileName, ".kff") || EndsWithLowered(fileName, ".jf") || IsKmcName(fileName);
}

std::unique_ptr<ForeignTable> ForeignTable::Open(const std::string& fileName, int64_t memoryBudget) {
    if (EndsWithLowered(fileName, ".kff")) return std::make_unique<KffReader>(fileName, memoryBudget);
    if (EndsWithLowered(fileName, ".jf")) return std::make_unique<JellyfishReader>(fileName, memoryBudget);
    return std::make_unique<KmcDatabaseReader>(fileName);
}

CommonCode::LongMer ForeignTable::CanonicalOf(CommonCode::LongMer mer, int32_t k) {
    return CommonCode::LongMers::Canonical(mer, k);
}

void ForeignTable::SortAndJoin(std::vector<ForeignEntry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const ForeignEntry& a, const ForeignEntry& b) { return a.mer < b.mer; });
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (kept > 0 && entries[kept - 1].mer == entries[i].mer)
            entries[kept - 1].count = uint32_t(
                std::min<uint64_t>(uint64_t{entries[kept - 1].count} + entries[i].count, CommonCode::maxCount));
        else
            entries[kept++] = entries[i];
    }
    entries.resize(kept);
}

uint64_t ForeignTable::WriteEntries(ForeignTable& table, CountSink& writer) {
    const int32_t k = table.MerSize();
    uint64_t noEntries = 0;
    constexpr size_t blockEntries = 8192;
    std::vector<ForeignEntry> block(blockEntries);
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
            for (size_t i = 0; i < n; ++i)
                out[i] = CountTableEntry::Of(CommonCode::LongMers::High(block[i].mer), block[i].count, 0);
            writer.Write(out.data(), n);
            noEntries += n;
        }
    }
    return noEntries;
}

} // namespace Varnok
