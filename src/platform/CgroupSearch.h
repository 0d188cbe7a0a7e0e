#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CommonCode {

// Where the limits of the process's cgroup are, for the memory and the processor limits alike.

// Reads the whole of a file as text; empty when it cannot be read. The cgroup search goes through one of
// these, so that tests can hand it a made-up file system.
using TextFileReader = std::function<std::optional<std::string>(const std::string& path)>;
std::optional<std::string> ReadWholeTextFile(const std::string& path);

// The process's own /proc/self/cgroup and /proc/self/mountinfo, what every limit's search starts from;
// nullopt when either cannot be read.
struct OwnCgroupFiles {
    std::string procSelfCgroup, mountInfo;
};
std::optional<OwnCgroupFiles> ReadOwnCgroupFiles();

// The directories of the process's cgroup in one hierarchy, from its own up to the mount's root (the mount
// point itself last), without a trailing '/'. procSelfCgroup and mountInfo are the contents of
// /proc/self/cgroup and /proc/self/mountinfo. v2: the "0::PATH" line and the cgroup2 mount; v1: the
// "N:controllers:PATH" line and the cgroup mount whose controllers include v1Controller ("memory", "cpu").
// A parent's limit binds its children, so a caller reads every directory; a path outside the mount's root (a
// cgroup namespace that shows its own root as "/") is looked for directly under the mount point, and some
// of the directories may then be missing: the reader passes over what it cannot read. Empty when the
// process has no such cgroup or it is not mounted.
std::vector<std::string> CgroupDirectoriesUpwards(const std::string& procSelfCgroup,
                                                  const std::string& mountInfo, bool v2,
                                                  std::string_view v1Controller);

} // namespace CommonCode
