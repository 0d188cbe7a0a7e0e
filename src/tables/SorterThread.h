#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/AbortState.h"
#include "tables/MerDictionary.h"
#include "tables/SingletonCollection.h"

namespace MerCollections {

enum class sourceTypes { collection = 0, dictionary = 1 };

// One table to sort: merCollection when sourceType is collection, merDictionary when dictionary.
struct SorterTask {
    SingletonCollection* merCollection = nullptr;
    MerDictionary* merDictionary = nullptr;
    sourceTypes sourceType = sourceTypes::collection;
    // Threads that sort this one table; above 1 only when the phase has fewer tables than threads.
    int32_t noThreads = 1;
};

// Shared by all sorter threads: the FIFO of tables still to sort, taken one at a time under lock.
struct SorterParams {
    std::deque<SorterTask> waitingTasks;
    std::mutex lock;
};

// The table sorting phase: every table it is given is sorted in place, in parallel, before the merge reads
// them as ascending streams. MerTables::SortTables gives it the singleton tables, partition dictionaries
// and overflow tables of a run.
class SorterThread {
public:
    // The queue in its fixed order: a task for each collection, then for each dictionary, in list order.
    static std::deque<SorterTask> BuildSortingQueue(const std::vector<SingletonCollection*>& collections,
                                                    const std::vector<MerDictionary*>& dictionaries);
    // Threads the phase uses: min(noThreads, noOfTasks), at least 1 when there is a task.
    static int32_t NoOfSorterThreads(int32_t noThreads, size_t noOfTasks);
    // With fewer tasks than threads, shares the threads out among the tables by their number of entries
    // (each at least 1), so that the largest table does not bound the phase alone.
    static void ShareOutThreads(std::deque<SorterTask>& tasks, int32_t noThreads);
    // Runs the whole phase; returns the number of sorter threads it started (each may use more threads
    // for its table, as ShareOutThreads gave it). A failure is recorded in abort and rethrown.
    static int32_t SortTables(const std::vector<SingletonCollection*>& collections,
                              const std::vector<MerDictionary*>& dictionaries, int32_t noThreads,
                              CommonCode::AbortState& abort);
    // Thread body: takes tasks until the queue is empty or the run aborts. Never throws.
    static void Run(SorterParams& threadParams, CommonCode::AbortState& abort) noexcept;
};

} // namespace MerCollections
