#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/CgroupSearch.h"

namespace CommonCode {

// How many processors this process may keep busy: what -t 0 asks for.

// The processor limit of the process's cgroup in whole processors, or empty when it has none: the quota a
// period rounded up (a quota of 1.5 processors gives 2), the smallest from the process's cgroup up to the
// mount's root. cgroup v2 reads cpu.max ("QUOTA PERIOD", "max PERIOD" for none); v1 reads cpu.cfs_quota_us
// (-1 for none) and cpu.cfs_period_us of the "cpu" controller. Both hierarchies bind when both are there.
std::optional<int32_t> CgroupProcessorLimit(const std::string& procSelfCgroup, const std::string& mountInfo,
                                            const TextFileReader& readFile);
// The same for this process, from the real files.
std::optional<int32_t> CgroupProcessorLimit();

// The processors of the process's affinity mask (sched_getaffinity, so taskset and cpusets count), bounded
// by the cgroup limit; at least 1.
int32_t UsableCores();

} // namespace CommonCode
