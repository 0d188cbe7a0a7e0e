/*
 * Runs one function on a group of threads and returns or throws only after every thread it started
 * has been joined.
 */
#include "platform/WorkerThreads.h"

#include <exception>
#include <thread>
#include <vector>

#include "platform/AbortState.h"

namespace CommonCode {

void WorkerThreads::RunAll(int32_t noThreads, const std::function<void(int32_t)>& body) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(noThreads > 0 ? noThreads : 0));
    try {
        for (int32_t t = 0; t < noThreads; ++t)
            threads.emplace_back(body, t);
    } catch (...) {
        AbortState::Record(std::current_exception());
        // Destroying a std::thread that is still joinable calls std::terminate, so these joins
        // must come before the vector unwinds.
        for (auto& thread : threads)
            thread.join();
        throw;
    }
    for (auto& thread : threads)
        thread.join();
}

} // namespace CommonCode
