// Table tool merges: union (and intersect) of 2 and 8 count tables of 5,000,000 entries each, k = 25, a
// third of each table's k-mers in every table, through the verbs as varnok-tools runs them. The
// tables are written once and stay in the page cache, so the figure is the merge's, not the disk's.
// entries/s counts the entries read from all inputs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "merge/CountTableWriter.h"
#include "platform/BinaryFile.h"
#include "tools/MergeVerbs.h"

namespace {

constexpr int32_t merSize = 25;
constexpr uint64_t entriesPerTable = 5000000;
constexpr size_t maxTables = 8;

struct BenchTables {
    BenchTables() {
        dir = std::filesystem::temp_directory_path() / ("varnok-tools-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::vector<Varnok::CountTableEntry> block;
        for (size_t t = 0; t < maxTables; ++t) {
            std::string name = "t";
            name += std::to_string(t);
            name += ".cbt";
            names.push_back((dir / name).string());
            CommonCode::BinaryWriter file(names.back(), CommonCode::BinaryWriter::Mode::Replace);
            Varnok::CountTableWriter writer(file, merSize);
            // Entry i of table t: the k-mer value 8i when 3 divides i (in every table), else 8i + t (in
            // table t alone).
            for (uint64_t i = 0; i < entriesPerTable; ++i) {
                const uint64_t value = i * maxTables + (i % 3 == 0 ? 0 : t);
                block.push_back({value << (64 - 2 * merSize), static_cast<uint32_t>(1 + i % 9), 0});
                if (block.size() == 4096) {
                    writer.Write(block.data(), block.size());
                    block.clear();
                }
            }
            writer.Write(block.data(), block.size());
            block.clear();
            file.Close();
        }
    }
    ~BenchTables() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    std::vector<std::string> names;
};

BenchTables& Tables() {
    static BenchTables tables;
    return tables;
}

void Merge(benchmark::State& state, int (*verb)(const std::vector<std::string>&)) {
    BenchTables& tables = Tables();
    const size_t noTables = static_cast<size_t>(state.range(0));
    std::vector<std::string> args = {(tables.dir / "out.cbt").string()};
    args.insert(args.end(), tables.names.begin(),
                tables.names.begin() + static_cast<std::ptrdiff_t>(noTables));
    for (auto _ : state)
        benchmark::DoNotOptimize(verb(args));
    const double entries = static_cast<double>(entriesPerTable * noTables);
    state.counters["entries/s"] =
        benchmark::Counter(entries * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["output MB"] =
        static_cast<double>(std::filesystem::file_size(tables.dir / "out.cbt")) / 1e6;
}

void BM_Union(benchmark::State& state) {
    Merge(state, Varnok::RunUnionVerb);
}
void BM_Intersect(benchmark::State& state) {
    Merge(state, Varnok::RunIntersectVerb);
}

BENCHMARK(BM_Union)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Intersect)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
