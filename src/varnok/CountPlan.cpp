#include "varnok/CountPlan.h"

#include <algorithm>
#include <cmath>

#include "seqio/ReadBatch.h"
#include "varnok/CountingThread.h"

namespace Varnok {

namespace {

constexpr int32_t largestSingletonTable = 16000000;

int64_t RoundUpTo(int64_t value, int64_t step) {
    return (value + step - 1) / step * step;
}

// A doubling series of singleton capacities topped by top, each above the number of threads.
std::array<int32_t, 5> SingletonSizes(int64_t top, int32_t noThreads) {
    std::array<int32_t, 5> sizes{};
    for (int32_t i = 4; i >= 0; --i) {
        const int64_t size = std::max<int64_t>(top >> (4 - i), int64_t{noThreads} + 1024);
        sizes[static_cast<size_t>(i)] = static_cast<int32_t>(RoundUpTo(size, 1024));
    }
    for (size_t i = 1; i < sizes.size(); ++i)
        sizes[i] = std::max(sizes[i], sizes[i - 1]);
    return sizes;
}

} // namespace

int64_t CountPlanner::FixedBytes(int32_t noThreads) {
    // Per thread: its batch (bounded in bases, whatever the read lengths), tiling arrays and spill block, and
    // a megabyte for its stack and the allocator. Per file: the reader's buffer halves and read-ahead
    // blocks. The merge: six buffers of 150,000 entries with their scratch arrays. The program, its
    // libraries and the allocator's slack.
    const int64_t perThread = CountingBuffers::BytesFor(CommonCode::ReadBatch::defaultMaxBases) + (1 << 20);
    return int64_t{noThreads} * perThread + (40 << 20) + (48 << 20);
}

int64_t CountPlanner::MinimumBudget(int32_t noThreads) {
    return FixedBytes(noThreads) + (64 << 20);
}

int64_t CountPlanner::TableBytes(int64_t dictionarySize, bool canonical,
                                 const MerCollections::MerTablesSettings& settings) {
    const MerCollections::MerTables::Layout layout =
        MerCollections::MerTables::PlanLayout(dictionarySize, canonical, settings);
    double bytes = static_cast<double>(layout.noOfPartitions) * layout.partitionSize * dictionarySlotBytes;
    for (int32_t capacity : layout.singletonCapacities)
        bytes += singletonTablesInFlight * capacity * singletonSlotBytes;
    return static_cast<int64_t>(bytes);
}

CountPlan CountPlanner::Plan(int64_t memoryBudget, int32_t noThreads, bool canonical,
                             double estimatedDistinct, double repeated, int64_t totalMers,
                             const std::vector<uint64_t>& distinctSample, int64_t sizeHint, int32_t minPasses,
                             double sampleRepeating) {
    CountPlan plan;
    plan.memoryBudget = memoryBudget;
    plan.estimatedDistinct = estimatedDistinct;
    const double available = static_cast<double>(std::max<int64_t>(memoryBudget - FixedBytes(noThreads), 0));

    // The dictionary size MerTables takes holds a quarter more slots, and twice as many without canonical
    // counting: the largest size whose slots fit the dictionaries' share.
    const double slotsPerSize = 1.25 * (canonical ? 1 : 2);
    const auto largestSize =
        std::max<int64_t>(smallestTable, static_cast<int64_t>(available * dictionaryShare /
                                                              dictionarySlotBytes / slotsPerSize));
    // What the dictionaries must hold: the user's size when given, else the repeated share of the
    // estimate, and at least what the sample saw repeat; never more than there are k-mer positions.
    const double repeating = std::max(estimatedDistinct * repeated, sampleRepeating);
    double needed = sizeHint > 0 ? static_cast<double>(sizeHint) : repeating;
    if (totalMers > 0) needed = std::min(needed, static_cast<double>(totalMers));
    const int32_t noPasses =
        std::max({1, minPasses, static_cast<int32_t>(std::ceil(needed / static_cast<double>(largestSize)))});
    plan.dictionarySize =
        std::clamp<int64_t>(static_cast<int64_t>(needed / noPasses * 1.1), smallestTable, largestSize);
    plan.largestDictionarySize = largestSize;

    MerCollections::MerTablesSettings& settings = plan.tableSettings;
    settings = MerCollections::MerTablesSettings::Defaults();
    settings.minTableSize = smallestTable;
    const MerCollections::MerTables::Layout layout =
        MerCollections::MerTables::PlanLayout(plan.dictionarySize, canonical, settings);
    // Singleton tables: their share over the tables of every partition that may exist at once, and never
    // larger than the partition's request (twice a dictionary) or the largest listed capacity.
    const double perTable = available * singletonShare /
                            (singletonTablesInFlight * layout.noSingletonPartitions * singletonSlotBytes);
    // An eighth of the distinct k-mers: a table fills a few times over a run, so that a small input keeps
    // its singletons in small tables and files rather than in large tables filled once. But never fewer
    // slots than the k-mers expected to repeat: a k-mer is promoted only when it comes again while its first
    // occurrence is in the current table, and in a record that repeats a unit of more distinct k-mers than
    // a table holds, read in order, none ever does; every occurrence would then be a singleton of its own.
    const int64_t request = layout.singletonRequests.empty() ? smallestTable : layout.singletonRequests[0];
    const auto perDistinct =
        static_cast<int64_t>(std::max(estimatedDistinct / 8, repeating * repeatingSlack) / noPasses);
    const int64_t top =
        std::clamp<int64_t>(std::min({static_cast<int64_t>(perTable), request + 1, perDistinct}),
                            smallestTable, largestSingletonTable);
    settings.possibleSingletonSizes = SingletonSizes(top, noThreads);

    plan.estimatedTableBytes = TableBytes(plan.dictionarySize, canonical, settings);
    const double overflowBytes =
        std::max(available - static_cast<double>(plan.estimatedTableBytes), available * 0.05);
    plan.overflowSlotLimit = std::max<int64_t>(static_cast<int64_t>(overflowBytes / overflowSlotBytes), 4);
    plan.passes = Ranges(noPasses, distinctSample);
    plan.distinctSample = distinctSample;
    return plan;
}

std::vector<MerRange> CountPlanner::Cut(const MerRange& span, int32_t noPieces,
                                        const std::vector<uint64_t>& distinctSample) {
    const auto first = std::lower_bound(distinctSample.begin(), distinctSample.end(), span.lowest);
    const auto last = std::upper_bound(distinctSample.begin(), distinctSample.end(), span.highest);
    const auto inSpan = static_cast<size_t>(last - first);
    const bool bySample = inSpan >= 2 * static_cast<size_t>(std::max(noPieces, 0));
    const uint64_t width = span.highest - span.lowest;
    std::vector<MerRange> pieces;
    uint64_t lowest = span.lowest;
    for (int32_t p = 1; p < noPieces; ++p) {
        // The first value of piece p: the sample's p/noPieces quantile, or an even share of the values when
        // the sample has too few there or its quantile does not advance.
        uint64_t boundary =
            span.lowest + static_cast<uint64_t>(static_cast<unsigned __int128>(width) * p / noPieces) + 1;
        if (bySample) {
            const uint64_t quantile = first[static_cast<ptrdiff_t>(inSpan * static_cast<size_t>(p) /
                                                                   static_cast<size_t>(noPieces))];
            if (quantile > lowest) boundary = quantile;
        }
        if (boundary <= lowest || boundary > span.highest) continue;
        pieces.push_back({lowest, boundary - 1});
        lowest = boundary;
    }
    pieces.push_back({lowest, span.highest});
    return pieces;
}

std::vector<MerRange> CountPlanner::Ranges(int32_t noPasses, const std::vector<uint64_t>& distinctSample) {
    return Cut(MerRange{}, noPasses, distinctSample);
}

std::pair<MerRange, MerRange> CountPlanner::Split(const MerRange& range,
                                                  const std::vector<uint64_t>& distinctSample) {
    const std::vector<MerRange> halves = Cut(range, 2, distinctSample);
    if (halves.size() < 2) return {range, range};
    return {halves[0], halves[1]};
}

int64_t CountPlanner::SampleMass(const MerRange& range, const std::vector<uint64_t>& distinctSample) {
    return std::upper_bound(distinctSample.begin(), distinctSample.end(), range.highest) -
           std::lower_bound(distinctSample.begin(), distinctSample.end(), range.lowest);
}

CountPlanner::Rest CountPlanner::Replan(const std::vector<MerRange>& remaining,
                                        const std::vector<uint64_t>& distinctSample, int64_t doneMass,
                                        int64_t doneEntries, int64_t largestSize, bool canonical) {
    Rest rest;
    rest.ranges = remaining;
    rest.dictionarySize = largestSize;
    if (remaining.empty() || doneMass <= 0) return rest;
    const MerRange span{remaining.front().lowest, remaining.back().highest};
    const double entriesPerMass = static_cast<double>(std::max<int64_t>(doneEntries, 1)) / doneMass;
    const double expected = entriesPerMass * static_cast<double>(SampleMass(span, distinctSample));
    const double slotsPerSize = 1.25 * (canonical ? 1 : 2);
    const double largestSlots = static_cast<double>(largestSize) * slotsPerSize;
    const auto noPasses =
        std::max<int32_t>(1, static_cast<int32_t>(std::ceil(expected / (fillTarget * largestSlots))));
    rest.dictionarySize = std::clamp<int64_t>(
        static_cast<int64_t>(expected / noPasses / fillTarget / slotsPerSize), smallestTable, largestSize);
    rest.ranges = Cut(span, noPasses, distinctSample);
    return rest;
}

} // namespace Varnok
