#include "platform/JoiningThread.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <utility>

namespace CommonCode {

JoiningThread::JoiningThread(std::function<void()> body, const char* name)
    : thread([body = std::move(body)]() noexcept { body(); }) {
    if (name != nullptr) pthread_setname_np(thread.native_handle(), name);
}

JoiningThread& JoiningThread::operator=(JoiningThread&& other) noexcept {
    if (this != &other) {
        Join();
        thread = std::move(other.thread);
    }
    return *this;
}

void JoiningThread::Join() noexcept {
    // A thread joining itself would deadlock (std::thread throws for it): it cannot happen here, as no body
    // owns its own JoiningThread.
    if (thread.joinable()) thread.join();
}

int JoiningThread::SendSignal(int signalNo) noexcept {
    if (!thread.joinable()) return ESRCH;
    return pthread_kill(thread.native_handle(), signalNo);
}

} // namespace CommonCode
