// The readers of other tools' tables: KMC databases, KFF files and Jellyfish outputs. Input: one option
// byte, then the file's bytes.
//   option bits 0..1  the kind: 0 a KMC database (the bytes split into NAME.kmc_pre and NAME.kmc_suf at the
//                     offset the next two bytes give, little-endian), 1 a KFF file, 2 a Jellyfish output
//   option bit 2      an input not in order is sorted in runs of three entries, spilled to files and
//                     merged (else in memory, as an input within its budget is)
// Properties: the table is rejected with a VarnokError naming one of its files, or its entries ascend
// strictly, each k-mer has no bits below its k bases, each count is at most the count cap, and a canonical
// table's k-mers are the lesser of each k-mer and its reverse complement.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzScratch.h"
#include "kmer/MerWord.h"
#include "platform/VarnokError.h"
#include "table/ForeignTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzSupport::FuzzScratch scratch;
    if (size < 1) return 0;
    const int kind = data[0] & 3;
    const bool spill = (data[0] & 4) != 0;
    ++data;
    --size;
    std::string name;
    std::vector<std::string> files;
    if (kind == 0) {
        if (size < 2) return 0;
        const size_t split = std::min<size_t>(size - 2, size_t{data[0]} | size_t{data[1]} << 8);
        files = {scratch.Write("db.kmc_pre", data + 2, split), scratch.Write("db.kmc_suf", data + 2 + split, size - 2 - split)};
        name = scratch.Path("db");
    } else {
        name = scratch.Write(kind == 1 ? "t.kff" : "t.jf", data, size);
        files = {name};
    }
    try {
        const std::unique_ptr<Varnok::ForeignTable> table = Varnok::ForeignTable::Open(
            name, {.memoryBudget = 64 << 20, .spillDirectory = scratch.Path(""), .runEntries = spill ? 3u : 0u});
        const int32_t k = table->MerSize();
        FUZZ_CHECK(k >= CommonCode::minMerSize && k <= CommonCode::maxMerSize);
        const CommonCode::LongMer below = (CommonCode::LongMer{1} << (128 - 2 * k)) - 1;
        std::vector<Varnok::ForeignEntry> block(97);
        bool any = false;
        CommonCode::LongMer last = 0;
        while (const size_t n = table->Read(block.data(), block.size()))
            for (size_t i = 0; i < n; ++i) {
                const Varnok::ForeignEntry& e = block[i];
                FUZZ_CHECK(!any || e.mer > last);
                FUZZ_CHECK((e.mer & below) == 0);
                FUZZ_CHECK(e.count <= CommonCode::maxCount);
                if (table->Canonical()) FUZZ_CHECK(Varnok::ForeignTable::CanonicalOf(e.mer, k) == e.mer);
                any = true;
                last = e.mer;
            }
    } catch (const CommonCode::VarnokError& error) {
        bool named = false;
        for (const std::string& file : files) named = named || std::string_view(error.what()).starts_with(file + ": ");
        named = named || std::string_view(error.what()).starts_with(name + ": ");
        FUZZ_CHECK(named);
    }
    return 0;
}
