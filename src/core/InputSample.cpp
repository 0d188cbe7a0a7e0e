#include "core/InputSample.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/EngineMemory.h"
#include "kmer/MerWord.h"
#include "platform/VarnokError.h"
#include "seqio/Compression.h"
#include "seqio/DistinctMerSample.h"
#include "seqio/FdFile.h"
#include "seqio/InputSizeEstimate.h"
#include "table/CountTableFile.h"

namespace MerCollections {

InputSample InputSample::Of(const Varnok::CountOptions& options,
                            const std::vector<Varnok::InputFile>& files) {
    InputSample result;
    std::vector<std::string> paths;
    for (const Varnok::InputFile& file : files)
        if (file.format != Varnok::ReadFormat::unknown && !CommonCode::FdFile::IsStream(file.path))
            paths.push_back(file.path);
    // A file's decoder window comes out of the budget: a window the budget cannot hold beside the least
    // the threads need is refused before any file is read, naming it.
    int64_t window = 0, windowed = 0;
    std::string windowFile;
    std::string_view windowName;
    for (const std::string& path : paths)
        if (const auto [bytes, name] = CommonCode::Compression::WindowOfFile(path); bytes > 0) {
            ++windowed;
            if (bytes > window) {
                window = bytes;
                windowFile = path;
                windowName = name;
            }
        }
    // Windows up to 8 MiB (those of zstd's levels without long-range matching, xz's up to its default
    // level) are within a reader's share.
    constexpr int64_t readerWindow = int64_t{8} << 20;
    if (window > readerWindow)
        result.codecWindowBytes = window * std::min<int64_t>(windowed, std::max(1, options.noThreads));
    const int64_t needed = EngineMemory::MinimumBudget(options.noThreads) + result.codecWindowBytes;
    if (window > readerWindow && options.memoryBudget < needed)
        throw CommonCode::BudgetTooSmallError(windowFile + ": its " + std::string(windowName) + " of " +
                                                  std::to_string((window + (int64_t{1} << 20) - 1) >> 20) +
                                                  " MiB does not fit the memory budget of " +
                                                  std::to_string(options.memoryBudget >> 20) + " MiB",
                                              CommonCode::BudgetTooSmallError::Reason::codecWindow, needed);
    if (!paths.empty()) {
        const CommonCode::InputSize size = CommonCode::InputSizeEstimate::Total(paths);
        const int64_t sampleBases =
            std::clamp<int64_t>(size.textBytes / 100, int64_t{8} << 20, int64_t{128} << 20);
        const int64_t basesPerFile = sampleBases / static_cast<int64_t>(paths.size()) + 1;
        // Long k-mers are sampled by their first 32 bases: the high half of a long k-mer, whose leading bits
        // the buckets split by, and about as many distinct as the k-mers themselves.
        const int32_t sampledMerSize =
            std::min(options.merSize, CommonCode::MerWord<uint64_t>::maxMerSize + 1);
        // The sample's readers grow their buffers for long records within the room the run's readers will
        // have (the plan's room does not depend on the estimate).
        const EngineKnobs noKnobs;
        const auto files = static_cast<int32_t>(paths.size());
        CommonCode::RecordRoom recordRoom(
            EngineMemory::Plan(options, noKnobs, 0, files, result.codecWindowBytes).recordRoomBytes,
            [&](int64_t needed) {
                return EngineMemory::BudgetForRecordRoom(options, noKnobs, 0, files, result.codecWindowBytes,
                                                         needed);
            });
        const CommonCode::DistinctMerSampleResult sample = CommonCode::DistinctMerSample::Sample(
            paths, CommonCode::ReadFormat::unknown, sampledMerSize, options.canonical, basesPerFile,
            options.noThreads, &recordRoom);
        // FASTQ text is about half bases: the k-mer positions of the whole input, from the bytes of text.
        const double totalMers = sample.textBytes > 0 ? static_cast<double>(size.textBytes) *
                                                            static_cast<double>(sample.wholeMers) /
                                                            static_cast<double>(sample.textBytes)
                                                      : static_cast<double>(size.textBytes);
        result.estimatedDistinct = sample.ExtrapolateDistinct(totalMers);
        // A run that leaves k-mers seen once out writes about the genome's k-mers, not those of the
        // errors: at most three times the genome the model sees then. The bins count every k-mer, and the
        // error k-mers of a deep input outnumber the genome's many times over (about 13 times at 75x
        // coverage and k = 41): without the cap the estimate is kept.
        const bool dropsSingletons = options.dropSingletons || options.minCount >= 2;
        if (const std::optional<double> genome = sample.GenomeMers();
            dropsSingletons && genome && !sample.wholeInput)
            result.estimatedDistinct =
                std::min(result.estimatedDistinct, std::max(*genome * 3, sample.wholeDistinct));
        result.distinctSample = sample.distinctSample;
    }
    if (options.estimatedDistinct > 0)
        result.estimatedDistinct = static_cast<double>(options.estimatedDistinct);
    return result;
}

} // namespace MerCollections
