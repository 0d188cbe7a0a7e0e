#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "merge/CountTableFile.h"
#include "merge/MerBuffer.h"
#include "merge/MerSource.h"
#include "merge/MergeCounters.h"
#include "merge/MergeThreadParams.h"
#include "platform/AbortState.h"
#include "platform/AutoResetEvent.h"
#include "tables/MergeInputs.h"

namespace Varnok {

// The merge and write pipeline: the caller's thread fills merge buffers from every sorted store, two sorting
// threads sort them, one writing thread folds and hands them to the sink in fill order.
class MergePipeline {
public:
    // Merges every store of inputs into one ascending stream of count table entries (each k-mer once, those
    // below minCount left out) handed to sink, gathering totals and histogram in counters. Deletes every
    // temporary file of inputs once read. Throws the first failure (recorded in abort) after every thread
    // of the merge has been joined.
    static void MergeAndWrite(const MerCollections::MergeInputs& inputs, CountSink& sink, int32_t minCount,
                              MergeCounters& counters, CommonCode::AbortState& abort);

    // The merge's stages: the sources of inputs (partition 0 and the sources spanning every partition
    // opened), claim a free buffer, fill it from the sources, and the bodies of the sorting and writing
    // threads.
    static std::vector<std::unique_ptr<MerSource>> MakeSources(const MerCollections::MergeInputs& inputs,
                                                               std::vector<MerSource*>& openMerSources);
    static int32_t GetFreeMerBuffer(CommonCode::AutoResetEvent& freedEWH,
                                    std::vector<std::unique_ptr<MerBuffer>>& merBuffers,
                                    const CommonCode::AbortState& abort);
    static bool FillBuffer(std::vector<MerSource*>& openMerSources,
                           std::vector<std::unique_ptr<MerSource>>& allMerSources,
                           int32_t& nextSingletonPartitionNo, MerBuffer& merBuffer, uint64_t& endingMer);
    static void SortingThread(SortingThreadParams& threadParams);
    static void WritingThread(WritingThreadParams& threadParams);
};

} // namespace Varnok
