#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/CgroupSearch.h"

namespace CommonCode {

// Memory sizes as users type them, the memory the process may use, and what it uses now.

// A memory size: a whole decimal number of bytes, optionally with one leading '+', followed by an optional
// suffix K, M or G (1024-based, either case), itself optionally followed by B: "4G", "4gb", "500M",
// "1048576". No blanks, signs other than '+', fractions ("1.5G": write "1536M", which says the same exactly),
// zero or sizes above the largest signed 64-bit number. On a rejection the result is empty and cause (when
// given) says why in a few words, for a message of the form "invalid memory budget: 1.5G (cause)".
std::optional<int64_t> ParseMemorySize(std::string_view text, std::string* cause = nullptr);

// sysconf's physical pages times the page size; 0 when the system does not say.
int64_t PhysicalMemoryBytes();

// The memory limit of the process's cgroup, or empty when it has none. procSelfCgroup and mountInfo are the
// contents of /proc/self/cgroup and /proc/self/mountinfo. cgroup v2 ("0::PATH" and a cgroup2 mount) reads
// memory.max, where "max" means no limit; v1 (a "N:...memory...:PATH" line and a cgroup mount with the
// memory option) reads memory.limit_in_bytes, where a value near 2^63 means no limit. A parent's limit binds
// its children too, so every directory from the process's cgroup up to the mount's root is read and the
// smallest limit wins; directories that a container does not show are passed over.
std::optional<int64_t> CgroupMemoryLimit(const std::string& procSelfCgroup, const std::string& mountInfo,
                                         const TextFileReader& readFile);
// The same for this process, from the real files.
std::optional<int64_t> CgroupMemoryLimit();

// The smaller of the physical memory and the cgroup limit.
int64_t AvailableMemoryLimit();

// The budget of a run without -mem: half the available limit, and at least three quarters of it up to 1 GiB.
// Half leaves the machine's other users, the page cache that the input and the temporary files go through,
// and the budget's own 10% tolerance room on a large machine; on a small one (a 2 GiB container) a fixed
// reserve of that size would leave too little to count with, so the share grows there.
int64_t DefaultMemoryBudget(int64_t availableLimit);
int64_t DefaultMemoryBudget();

// The value in bytes of a "Name:   1234 kB" line of /proc/self/status text, or empty.
std::optional<int64_t> StatusFieldBytes(std::string_view statusText, std::string_view name);
// Resident set size now (VmRSS) and at its peak so far (VmHWM); 0 when /proc does not say.
int64_t CurrentResidentBytes();
int64_t PeakResidentBytes();

} // namespace CommonCode
