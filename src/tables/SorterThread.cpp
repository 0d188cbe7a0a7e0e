#include "tables/SorterThread.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/AbortState.h"
#include "platform/WorkerThreads.h"

namespace MerCollections {

std::deque<SorterTask> SorterThread::BuildSortingQueue(MerTables& merTable) {
    std::deque<SorterTask> tasks;
    for (int32_t s = 0; s < merTable.noSingletonPartitions; ++s) {
        // Relaxed: no counting thread is alive now; the joins ordered their last swaps before this load.
        auto* collection = merTable.singletonFilters[s].load(std::memory_order_relaxed);
        if (collection) tasks.push_back({collection, nullptr, sourceTypes::collection});
    }
    for (auto& dictionary : merTable.repeatedMers)
        tasks.push_back({nullptr, dictionary.get(), sourceTypes::dictionary});
    for (auto& overflow : merTable.overflowMers)
        if (overflow) tasks.push_back({nullptr, overflow.get(), sourceTypes::dictionary});
    return tasks;
}

int32_t SorterThread::NoOfSorterThreads(int32_t noThreads, size_t noOfTasks) {
    return static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(std::max(noThreads, 1)), noOfTasks));
}

void SorterThread::ShareOutThreads(std::deque<SorterTask>& tasks, int32_t noThreads) {
    if (tasks.empty() || tasks.size() >= static_cast<size_t>(noThreads)) return;
    auto entries = [](const SorterTask& task) {
        return static_cast<int64_t>(task.sourceType == sourceTypes::collection ? task.merCollection->Count()
                                                                               : task.merDictionary->Count());
    };
    int64_t total = 0;
    for (const auto& task : tasks)
        total += entries(task);
    if (total == 0) return;
    for (auto& task : tasks)
        task.noThreads = std::max<int32_t>(1, static_cast<int32_t>(noThreads * entries(task) / total));
}

int32_t SorterThread::SortTables(MerTables& merTable, int32_t noThreads) {
    SorterParams params;
    params.waitingTasks = BuildSortingQueue(merTable);
    ShareOutThreads(params.waitingTasks, noThreads);
    int32_t noSorters = NoOfSorterThreads(noThreads, params.waitingTasks.size());
    CommonCode::WorkerThreads::RunAll(noSorters, [&](int32_t) { Run(params); });
    CommonCode::AbortState::RethrowIfAborted();
    return noSorters;
}

void SorterThread::Run(SorterParams& threadParams) noexcept {
    CommonCode::RunGuarded([&] {
        while (!CommonCode::AbortState::Aborting()) {
            SorterTask task;
            {
                std::lock_guard<std::mutex> guard(threadParams.lock);
                if (threadParams.waitingTasks.empty()) return;
                task = threadParams.waitingTasks.front();
                threadParams.waitingTasks.pop_front();
            }
            if (task.sourceType == sourceTypes::collection)
                task.merCollection->Sort(true, task.noThreads);
            else
                task.merDictionary->Sort(task.noThreads);
        }
    });
}

} // namespace MerCollections
