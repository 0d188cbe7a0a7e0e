#pragma once
#include <cstdint>
#include <functional>

namespace CommonCode {

class WorkerThreads {
public:
    // Starts noThreads threads running body(threadNo), in order 0, 1, ..., and joins them in the same order.
    // body must not throw (thread bodies run under RunGuarded). If a thread cannot be started, the run is
    // aborted (so the started ones wind down), they are joined, and the error is rethrown.
    static void RunAll(int32_t noThreads, const std::function<void(int32_t)>& body);
};

} // namespace CommonCode
