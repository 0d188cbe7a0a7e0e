#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/AbortState.h"

namespace CommonCode {

// The parallel loops of the code base. Both run their bodies on noThreads workers: the calling thread is
// worker 0 and threads 1 .. noThreads - 1 are started for the call; every one is joined before the call
// returns or throws. A body that throws does not end its thread: the exception is recorded in the abort
// state (the first only, RunGuarded), the workers stop taking work, and once all are joined the first
// recorded error is rethrown as it was thrown. The same holds when a thread cannot be started. An abort
// state passed in is the run's own, so an error recorded by any other thread of the run (a background
// spiller, a writer) stops the loop too and is rethrown by it.
class WorkerThreads {
public:
    // body(item, threadNo) for every item in 0 .. noItems - 1, each exactly once unless the run aborts
    // (then the items not yet taken are skipped). A worker takes its next item by one relaxed fetch_add on a
    // shared counter, so items start in ascending order and the fast workers take more of them; no lock is
    // taken. Workers that would find no item are not started: min(noThreads, noItems) run, none for no
    // items. threadNo < noThreads tells a body which of the caller's per-worker states is its own; a worker
    // keeps its threadNo for the whole call.
    // done(threadNo), when given, is called by each worker that ran once it finds no item left (not when
    // the run aborts): its last step with its own state (a flush), while the other workers still work.
    using ItemBody = std::function<void(size_t item, int32_t threadNo)>;
    using WorkerBody = std::function<void(int32_t threadNo)>;
    static void ForEach(int32_t noThreads, size_t noItems, AbortState& abort, const ItemBody& body,
                        const WorkerBody& done = nullptr);
    // The same with an abort state of the call's own.
    static void ForEach(int32_t noThreads, size_t noItems, const ItemBody& body);

    // body(threadNo) once on each of noThreads workers (at least one), for work that the bodies share out
    // among themselves (reads taken from one reader under its lock).
    static void OnEach(int32_t noThreads, AbortState& abort, const WorkerBody& body);
};

} // namespace CommonCode
