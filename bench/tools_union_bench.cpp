// Table tool merges: union (and intersect) of 2 and 8 count tables of 5,000,000 entries each, k = 25 (and
// the same at k = 41, 24-byte entries, the *Long benchmarks), a third of each table's k-mers in every
// table, through the verbs as varnok-tools runs them. The tables are written once and stay in the page
// cache, so the figure is the merge's, not the disk's. entries/s counts the entries read from all inputs.
// The *Compact benchmarks merge the same tables as compact tables (.cbtz) into a compact table.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "table/CompactTableWriter.h"
#include "table/CountTableWriter.h"
#include "platform/BinaryFile.h"
#include "tools/EntryTraits.h"
#include "tools/MergeVerbs.h"

namespace {

constexpr uint64_t entriesPerTable = 5000000;
constexpr size_t maxTables = 8;

// The same k-mer values at either width: value v is the 2k-bit k-mer v, left-aligned.
Varnok::CountTableEntry MakeEntry(uint64_t value, uint32_t forward, int32_t merSize,
                                  std::type_identity<Varnok::CountTableEntry>) {
    return {value << (64 - 2 * merSize), forward, 0};
}
Varnok::LongCountTableEntry MakeEntry(uint64_t value, uint32_t forward, int32_t merSize,
                                      std::type_identity<Varnok::LongCountTableEntry>) {
    return Varnok::EntryTraits<Varnok::LongCountTableEntry>::Make(
        static_cast<CommonCode::LongMer>(value) << (128 - 2 * merSize), forward, 0);
}
template <class Writer> void WriteBlock(Writer& writer, const std::vector<Varnok::CountTableEntry>& block) {
    writer.Write(block.data(), block.size());
}
template <class Writer> void WriteBlock(Writer& writer, const std::vector<Varnok::LongCountTableEntry>& block) {
    writer.WriteLong(block.data(), block.size());
}

template <class Entry> struct BenchTables {
    static constexpr int32_t merSize = std::is_same_v<Entry, Varnok::LongCountTableEntry> ? 41 : 25;

    BenchTables() {
        dir = std::filesystem::temp_directory_path() /
              ("varnok-tools-bench-" + std::to_string(::getpid()) + "-k" + std::to_string(merSize));
        std::filesystem::create_directories(dir);
        std::vector<Entry> block;
        for (size_t t = 0; t < maxTables; ++t) {
            std::string name = "t";
            name += std::to_string(t);
            name += ".cbt";
            names.push_back((dir / name).string());
            compactNames.push_back(names.back() + "z");
            CommonCode::BinaryWriter file(names.back(), CommonCode::BinaryWriter::Mode::Replace);
            CommonCode::BinaryWriter compactFile(compactNames.back(), CommonCode::BinaryWriter::Mode::Replace);
            Varnok::CountTableWriter writer(file, merSize);
            Varnok::CompactTableWriter compactWriter(compactFile, merSize);
            // Entry i of table t: the k-mer value 8i when 3 divides i (in every table), else 8i + t (in
            // table t alone).
            for (uint64_t i = 0; i < entriesPerTable; ++i) {
                const uint64_t value = i * maxTables + (i % 3 == 0 ? 0 : t);
                block.push_back(
                    MakeEntry(value, static_cast<uint32_t>(1 + i % 9), merSize, std::type_identity<Entry>{}));
                if (block.size() == 4096 || i + 1 == entriesPerTable) {
                    WriteBlock(writer, block);
                    WriteBlock(compactWriter, block);
                    block.clear();
                }
            }
            compactWriter.Finish();
            file.Close();
            compactFile.Close();
        }
    }
    ~BenchTables() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    std::vector<std::string> names, compactNames;
};

template <class Entry> BenchTables<Entry>& Tables() {
    static BenchTables<Entry> tables;
    return tables;
}

template <class Entry, bool compact>
void Merge(benchmark::State& state, int (*verb)(const std::vector<std::string>&)) {
    BenchTables<Entry>& tables = Tables<Entry>();
    const size_t noTables = static_cast<size_t>(state.range(0));
    const std::vector<std::string>& names = compact ? tables.compactNames : tables.names;
    const std::string output = (tables.dir / (compact ? "out.cbtz" : "out.cbt")).string();
    // Every iteration replaces the last one's output.
    std::vector<std::string> args = {"--force", output};
    args.insert(args.end(), names.begin(), names.begin() + static_cast<std::ptrdiff_t>(noTables));
    for (auto _ : state)
        benchmark::DoNotOptimize(verb(args));
    const double entries = static_cast<double>(entriesPerTable * noTables);
    state.counters["entries/s"] =
        benchmark::Counter(entries * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["output MB"] = static_cast<double>(std::filesystem::file_size(output)) / 1e6;
}

template <class Entry, bool compact = false> void BM_Union(benchmark::State& state) {
    Merge<Entry, compact>(state, Varnok::RunUnionVerb);
}
template <class Entry, bool compact = false> void BM_Intersect(benchmark::State& state) {
    Merge<Entry, compact>(state, Varnok::RunIntersectVerb);
}

BENCHMARK(BM_Union<Varnok::CountTableEntry>)
    ->Name("BM_Union")
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Intersect<Varnok::CountTableEntry>)
    ->Name("BM_Intersect")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Union<Varnok::LongCountTableEntry>)
    ->Name("BM_UnionLong")
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Intersect<Varnok::LongCountTableEntry>)
    ->Name("BM_IntersectLong")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
BENCHMARK(BM_Union<Varnok::CountTableEntry, true>)
    ->Name("BM_UnionCompact")
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Intersect<Varnok::CountTableEntry, true>)
    ->Name("BM_IntersectCompact")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Union<Varnok::LongCountTableEntry, true>)
    ->Name("BM_UnionCompactLong")
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Intersect<Varnok::LongCountTableEntry, true>)
    ->Name("BM_IntersectCompactLong")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
