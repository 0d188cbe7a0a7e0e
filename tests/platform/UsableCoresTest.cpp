/*
 * Checks how many processors a run may use: first the limit worked out from cgroup texts, then the
 * count for the running process. The table cases need no real cgroup, as each brings its own
 * membership text, mount table and file contents, served to CgroupProcessorLimit through a reader
 * callback. The second test asks the real system and narrows the calling thread's affinity mask
 * for a moment, so the mask must be put back before the test goes on.
 */
#include "platform/UsableCores.h"

#include <gtest/gtest.h>
#include <map>
#include <sched.h>

using CommonCode::CgroupProcessorLimit;

namespace {

// The fifth field is the mount point and the type follows the dash. A case's file path is mount
// point, group path and file name: "0::/job" leads to /sys/fs/cgroup/job/cpu.max.
const std::string cgroup2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// Here each controller set has a mount of its own, named in the last field. "cpuset" begins with
// "cpu", so controller names have to be compared whole.
const std::string cgroup1Mounts = "32 23 0:29 / /sys/fs/cgroup ro - tmpfs tmpfs ro,mode=755\n"
                             "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
                             "34 32 0:31 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n";

struct LimitCase {
    const char* name;
    std::string procSelfCgroup;
    std::string mountInfo;
    // Keyed by absolute path; a path not listed here reads as a file that does not exist.
    std::map<std::string, std::string> files;
    std::optional<int32_t> limit;
};

// The limit is quota divided by period, rounded up: 150000 / 100000 gives 2 and 5000 / 100000
// gives 1. With several quotas on the way up the smallest binds, so 8 in /a/b under 3 in /a gives
// 3.
TEST(UsableCoresTest, CgroupQuotaGivesWholeProcessorsRoundedUp) {
    const LimitCase cases[] = {
        {"v2 quota of four processors",
         "0::/job\n",
         cgroup2Mount,
         {{"/sys/fs/cgroup/job/cpu.max", "400000 100000\n"}},
         4},
        {"v2 a fraction rounds up",
         "0::/job\n",
         cgroup2Mount,
         {{"/sys/fs/cgroup/job/cpu.max", "150000 100000\n"}},
         2},
        {"v2 less than one processor is one",
         "0::/job\n",
         cgroup2Mount,
         {{"/sys/fs/cgroup/job/cpu.max", "5000 100000\n"}},
         1},
        {"v2 max means none",
         "0::/job\n",
         cgroup2Mount,
         {{"/sys/fs/cgroup/job/cpu.max", "max 100000\n"}},
         std::nullopt},
        {"v2 a parent's smaller quota binds",
         "0::/a/b\n",
         cgroup2Mount,
         {{"/sys/fs/cgroup/a/b/cpu.max", "800000 100000\n"}, {"/sys/fs/cgroup/a/cpu.max", "300000 100000\n"}},
         3},
        {"v2 namespace: the mount point's own file",
         "0::/../outside\n",
         cgroup2Mount,
         {{"/sys/fs/cgroup/cpu.max", "200000 50000\n"}},
         4},
        {"v1 cpu controller beside cpuset",
         "5:cpuset:/\n4:cpu,cpuacct:/docker/abc\n0::/\n",
         cgroup1Mounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1 -1 means none",
         "4:cpu,cpuacct:/\n",
         cgroup1Mounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"v1 without the period is no limit",
         "4:cpu,cpuacct:/j\n",
         cgroup1Mounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/j/cpu.cfs_quota_us", "200000\n"}},
         std::nullopt},
        {"v1 cpuset alone is no quota", "5:cpuset:/j\n", cgroup1Mounts, {}, std::nullopt},
        {"both hierarchies: the smaller wins",
         "4:cpu,cpuacct:/j\n0::/j\n",
         cgroup1Mounts + "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
         {{"/sys/fs/cgroup/cpu,cpuacct/j/cpu.cfs_quota_us", "600000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/j/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/unified/j/cpu.max", "200000 100000\n"}},
         2},
        {"damaged values are no limit",
         "0::/a\n",
         cgroup2Mount,
         {{"/sys/fs/cgroup/a/cpu.max", "lots 100000\n"}, {"/sys/fs/cgroup/cpu.max", "100000 0\n"}},
         std::nullopt},
        {"no cgroup at all", "", "", {}, std::nullopt},
    };
    for (const LimitCase& c : cases) {
        const auto reader = [&c](const std::string& path) -> std::optional<std::string> {
            const auto it = c.files.find(path);
            if (it == c.files.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(CgroupProcessorLimit(c.procSelfCgroup, c.mountInfo, reader), c.limit) << c.name;
    }
}

// This process's own count: the processors of its affinity mask, bounded by its cgroup's quota.
TEST(UsableCoresTest, CountIsTheAffinityMaskBoundedByTheQuota) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Process id 0 means the calling thread.
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    int32_t expected = CPU_COUNT(&set);
    if (const std::optional<int32_t> limit = CgroupProcessorLimit()) expected = std::min(expected, *limit);
    EXPECT_EQ(CommonCode::UsableCores(), std::max(expected, 1));

    // Narrowed to one processor, as taskset does, the count follows.
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the lowest processor of the present mask, since processor 0 need not be in it and a
    // mask without any permitted processor is rejected.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    // Held in a variable so that the full mask is back before the value is checked.
    const int32_t narrowed = CommonCode::UsableCores();
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(narrowed, 1);
}

} // namespace
