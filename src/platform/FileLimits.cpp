#include "platform/FileLimits.h"

#include <dirent.h>
#include <sys/resource.h>

namespace CommonCode {

int64_t RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // Failing to raise is not an error in itself: a file that then cannot be opened is reported by name.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(limit.rlim_cur);
}

int64_t FreeFileDescriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT64_MAX;
    const auto soft = static_cast<int64_t>(limit.rlim_cur);
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return soft;
    int64_t open = -1; // the listing's own descriptor is among those listed
    while (const dirent* entry = ::readdir(fds))
        if (entry->d_name[0] != '.') ++open;
    ::closedir(fds);
    return soft > open ? soft - open : 0;
}

} // namespace CommonCode
