/*
 * Lowers the process's soft limit on open files, has RaiseOpenFileLimit lift it again, and
 * compares both the limit now in force and the returned value with the hard limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/resource.h>

#include "platform/FileLimits.h"

TEST(FileLimitsTest, SoftLimitIsRaisedToTheHardLimit) {
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    // The soft limit may not exceed the hard one, hence the minimum; the hard limit stays as it
    // was, so the soft one can be raised again without privileges.
    lowered.rlim_cur = std::min<rlim_t>(original.rlim_max, 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int64_t limit = CommonCode::RaiseOpenFileLimit();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
    if (now.rlim_cur != RLIM_INFINITY) {
        EXPECT_EQ(limit, static_cast<int64_t>(now.rlim_cur));
    }
    ::setrlimit(RLIMIT_NOFILE, &original);
}
