/*
 * Keeps a run's first exception under a mutex for rethrowing, beside an atomic flag polled without
 * the lock.
 */
#include "platform/AbortState.h"

#include "platform/VarnokError.h"

namespace CommonCode {

void AbortState::Record(std::exception_ptr error) {
    std::lock_guard<std::mutex> guard(lock);
    if (!firstError) firstError = error;
    aborting.store(true, std::memory_order_relaxed);
}

void AbortState::RecordMessage(const std::string& message) {
    Record(std::make_exception_ptr(VarnokError(message)));
}

void AbortState::RethrowIfAborted() const {
    // Copied out so that the mutex is released before the rethrow.
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> guard(lock);
        error = firstError;
    }
    if (error) std::rethrow_exception(error);
}

} // namespace CommonCode
