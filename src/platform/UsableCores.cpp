#include "platform/UsableCores.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <sched.h>
#include <string_view>
#include <unistd.h>

namespace CommonCode {

namespace {

// The leading whole number of text after blanks ("-1" included), or empty.
std::optional<int64_t> LeadingNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// Whole processors for a quota of quota microseconds in every period of period: rounded up; empty for no
// limit (a negative quota, as v1's -1) or values that make no sense.
std::optional<int32_t> Processors(std::optional<int64_t> quota, std::optional<int64_t> period) {
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    const int64_t processors = (*quota + *period - 1) / *period;
    return static_cast<int32_t>(std::min<int64_t>(processors, INT32_MAX));
}

// The v2 file "QUOTA PERIOD", where QUOTA may be "max".
std::optional<int32_t> FromCpuMax(const std::string& text) {
    const size_t blank = text.find(' ');
    if (blank == std::string::npos || text.starts_with("max")) return std::nullopt;
    return Processors(LeadingNumber(std::string_view(text).substr(0, blank)),
                      LeadingNumber(std::string_view(text).substr(blank + 1)));
}

std::optional<int32_t> Smaller(std::optional<int32_t> a, std::optional<int32_t> b) {
    if (a && b) return std::min(*a, *b);
    return a ? a : b;
}

int32_t AffinityCores() {
    // A set of 1024 processors first, larger ones for machines beyond that (EINVAL: the set is too small).
    for (size_t noCpus = 1024; noCpus <= (size_t{1} << 20); noCpus *= 2) {
        std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(noCpus),
                                                             [](cpu_set_t* s) { CPU_FREE(s); });
        if (!set) break;
        const size_t bytes = CPU_ALLOC_SIZE(noCpus);
        CPU_ZERO_S(bytes, set.get());
        if (::sched_getaffinity(0, bytes, set.get()) == 0) return std::max(CPU_COUNT_S(bytes, set.get()), 1);
        if (errno != EINVAL) break;
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int32_t>(std::min<long>(online, INT32_MAX)) : 1;
}

} // namespace

std::optional<int32_t> CgroupProcessorLimit(const std::string& procSelfCgroup, const std::string& mountInfo,
                                            const TextFileReader& readFile) {
    std::optional<int32_t> smallest;
    for (const std::string& directory : CgroupDirectoriesUpwards(procSelfCgroup, mountInfo, true, "cpu"))
        if (const std::optional<std::string> text = readFile(directory + "/cpu.max"))
            smallest = Smaller(smallest, FromCpuMax(*text));
    for (const std::string& directory : CgroupDirectoriesUpwards(procSelfCgroup, mountInfo, false, "cpu")) {
        const std::optional<std::string> quota = readFile(directory + "/cpu.cfs_quota_us");
        const std::optional<std::string> period = readFile(directory + "/cpu.cfs_period_us");
        if (quota && period)
            smallest = Smaller(smallest, Processors(LeadingNumber(*quota), LeadingNumber(*period)));
    }
    return smallest;
}

std::optional<int32_t> CgroupProcessorLimit() {
    const std::optional<OwnCgroupFiles> files = ReadOwnCgroupFiles();
    if (!files) return std::nullopt;
    return CgroupProcessorLimit(files->procSelfCgroup, files->mountInfo, ReadWholeTextFile);
}

int32_t UsableCores() {
    const int32_t affinity = AffinityCores();
    const std::optional<int32_t> limit = CgroupProcessorLimit();
    return std::max(limit ? std::min(affinity, *limit) : affinity, 1);
}

} // namespace CommonCode
