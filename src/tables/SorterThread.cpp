/*
 * Sorts a set of singleton tables and dictionaries in parallel. SortTables queues one task per
 * table, divides the threads among the tasks when there are fewer tasks than threads, and starts
 * workers that pull tasks from the shared queue until it is empty or the run aborts.
 */
#include "tables/SorterThread.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/WorkerThreads.h"

namespace MerCollections {

std::deque<SorterTask> SorterThread::BuildSortingQueue(const std::vector<SingletonCollection*>& collections,
                                                       const std::vector<MerDictionary*>& dictionaries) {
    std::deque<SorterTask> tasks;
    for (SingletonCollection* collection : collections)
        tasks.push_back({collection, nullptr, sourceTypes::collection});
    for (MerDictionary* dictionary : dictionaries)
        tasks.push_back({nullptr, dictionary, sourceTypes::dictionary});
    return tasks;
}

int32_t SorterThread::NoOfSorterThreads(int32_t noThreads, size_t noOfTasks) {
    // The clamp to 1 comes before the cast, since a negative count would turn into a huge size_t.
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
    // With only empty tables the shares would divide by zero, so each task keeps its default of
    // one thread.
    if (total == 0) return;
    // Shares are rounded down but never below 1, so they need not add up to noThreads: 8 threads
    // over tables of 600, 300 and 100 entries give 4, 2 and 1.
    for (auto& task : tasks)
        task.noThreads = std::max<int32_t>(1, static_cast<int32_t>(noThreads * entries(task) / total));
}

int32_t SorterThread::SortTables(const std::vector<SingletonCollection*>& collections,
                                 const std::vector<MerDictionary*>& dictionaries, int32_t noThreads,
                                 CommonCode::AbortState& abort) {
    SorterParams params;
    params.waitingTasks = BuildSortingQueue(collections, dictionaries);
    // Done before any sorter starts, because the tasks are changed here without the lock.
    ShareOutThreads(params.waitingTasks, noThreads);
    int32_t noSorters = NoOfSorterThreads(noThreads, params.waitingTasks.size());
    CommonCode::WorkerThreads::RunAll(noSorters, abort, [&](int32_t) { Run(params, abort); });
    abort.RethrowIfAborted();
    return noSorters;
}

void SorterThread::Run(SorterParams& threadParams, CommonCode::AbortState& abort) noexcept {
    CommonCode::RunGuarded(abort, [&] {
        while (!abort.Aborting()) {
            SorterTask task;
            {
                // The lock covers only taking the task, so the sorts themselves run side by side.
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
