/*
 * Turns typed sizes, system limits and /proc text into byte counts. The default budget is built in
 * layers: the cgroup files give a limit, AvailableMemoryLimit takes the smaller of it and physical
 * memory, and DefaultMemoryBudget takes a share of that. Functions returning an optional use empty
 * for "no value", while those returning a plain int64_t use 0 for "not known", so callers must not
 * read 0 as a measured amount. Nothing is cached here, and sums on parsed numbers are
 * overflow-checked.
 */
#include "platform/MemoryBudget.h"

#include <algorithm>
#include <limits>
#include <unistd.h>
#include <vector>

namespace CommonCode {

namespace {

constexpr int64_t kibibyte = 1024;
constexpr int64_t gibibyte = kibibyte * kibibyte * kibibyte;

std::optional<int64_t> Reject(std::string* cause, const char* why) {
    if (cause) *cause = why;
    return std::nullopt;
}

// Plain ASCII comparison, independent of the locale and valid for negative char values, which
// isdigit does not accept.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The views point into text, which must outlive them. A final newline adds no empty line, but
// blank lines inside are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// A limit file's value: a whole number of bytes, or "max" (v2) for none. v1 writes its "no limit" as the
// largest page-aligned 63-bit number; anything from 2^62 bytes up is taken as none.
std::optional<int64_t> LimitValue(const std::string& text) {
    std::string_view value = text;
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    // Empty here means "no limit found in this file", so an unreadable value never counts as a
    // limit of 0.
    if (value.empty() || value == "max") return std::nullopt;
    int64_t bytes = 0;
    for (char c : value) {
        if (!IsDigit(c) || __builtin_mul_overflow(bytes, 10, &bytes) ||
            __builtin_add_overflow(bytes, c - '0', &bytes))
            return std::nullopt;
    }
    if (bytes >= (int64_t{1} << 62)) return std::nullopt;
    return bytes;
}

// The smallest limit in the directories from the process's cgroup up to the mount's root.
std::optional<int64_t> SmallestLimitUpwards(const std::string& procSelfCgroup, const std::string& mountInfo,
                                            const TextFileReader& readFile, bool v2) {
    const char* fileName = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    std::optional<int64_t> smallest;
    // A directory whose file cannot be read or sets no limit leaves the result as it is. With
    // "max" in the process's own cgroup, 2 GiB in its parent and 4 GiB above, the result is 2 GiB.
    for (const std::string& directory : CgroupDirectoriesUpwards(procSelfCgroup, mountInfo, v2, "memory"))
        if (const std::optional<std::string> text = readFile(directory + fileName))
            if (const std::optional<int64_t> limit = LimitValue(*text))
                smallest = smallest ? std::min(*smallest, *limit) : *limit;
    return smallest;
}

} // namespace

std::optional<int64_t> ParseMemorySize(std::string_view text, std::string* cause) {
    if (text.empty()) return Reject(cause, "no size given");
    for (char c : text)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            return Reject(cause, "blanks are not allowed");
    size_t at = 0;
    if (text[0] == '-') return Reject(cause, "a memory size cannot be negative");
    if (text[0] == '+') ++at;
    const size_t digitsStart = at;
    int64_t number = 0;
    // An overflow is only noted, and the scan goes on to the last digit, so that a bad suffix or a
    // fraction after a huge number is reported as such. Once set, the flag also stops the
    // arithmetic, leaving number meaningless.
    bool tooLarge = false;
    for (; at < text.size() && IsDigit(text[at]); ++at)
        tooLarge = tooLarge || __builtin_mul_overflow(number, 10, &number) ||
                   __builtin_add_overflow(number, text[at] - '0', &number);
    if (at == digitsStart) return Reject(cause, "no number");
    if (at < text.size() && (text[at] == '.' || text[at] == ','))
        return Reject(cause, "fractions are not allowed: use the next smaller unit, 1536M for 1.5G");

    int64_t multiplier = 1;
    std::string_view suffix = text.substr(at);
    if (!suffix.empty()) {
        switch (Upper(suffix[0])) {
        case 'K':
            multiplier = kibibyte;
            break;
        case 'M':
            multiplier = kibibyte * kibibyte;
            break;
        case 'G':
            multiplier = gibibyte;
            break;
        // B alone keeps the multiplier at 1 and is left in suffix for the shared check below to
        // remove.
        case 'B':
            break;
        default:
            return Reject(cause, "unknown suffix: use K, M or G");
        }
        // After the unit letter at most one B may remain: "4KB" leaves "B" and passes, while
        // "4KiB" leaves "iB" and "4BB" keeps both letters, so both are rejected.
        if (multiplier != 1) suffix.remove_prefix(1);
        if (suffix.size() == 1 && Upper(suffix[0]) == 'B') suffix.remove_prefix(1);
        if (!suffix.empty()) return Reject(cause, "unknown suffix: use K, M or G");
    }
    int64_t bytes = 0;
    // 8589934591G is (2^33 - 1) * 2^30 = 2^63 - 2^30 and fits; one G more is 2^63 and overflows.
    if (tooLarge || __builtin_mul_overflow(number, multiplier, &bytes))
        return Reject(cause, "too large: at most 8589934591G");
    if (bytes == 0) return Reject(cause, "must be more than 0");
    return bytes;
}

int64_t PhysicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 for a value it cannot give, which becomes 0 here.
    if (pages <= 0 || pageSize <= 0) return 0;
    int64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(pages), static_cast<int64_t>(pageSize), &bytes))
        return std::numeric_limits<int64_t>::max();
    return bytes;
}

std::optional<int64_t> CgroupMemoryLimit(const std::string& procSelfCgroup, const std::string& mountInfo,
                                         const TextFileReader& readFile) {
    // A process may sit in both hierarchies (v1 memory controller beside a v2 mount without it): both bind.
    const std::optional<int64_t> v2 = SmallestLimitUpwards(procSelfCgroup, mountInfo, readFile, true);
    const std::optional<int64_t> v1 = SmallestLimitUpwards(procSelfCgroup, mountInfo, readFile, false);
    if (v2 && v1) return std::min(*v2, *v1);
    return v2 ? v2 : v1;
}

std::optional<int64_t> CgroupMemoryLimit() {
    const std::optional<OwnCgroupFiles> files = ReadOwnCgroupFiles();
    if (!files) return std::nullopt;
    return CgroupMemoryLimit(files->procSelfCgroup, files->mountInfo, ReadWholeTextFile);
}

int64_t AvailableMemoryLimit() {
    const int64_t physical = PhysicalMemoryBytes();
    const std::optional<int64_t> cgroup = CgroupMemoryLimit();
    if (!cgroup) return physical;
    // An unknown physical size (0) must not enter the minimum, or it would win over a real cgroup
    // limit. With neither known the result is 0.
    return physical > 0 ? std::min(physical, *cgroup) : *cgroup;
}

int64_t DefaultMemoryBudget(int64_t availableLimit) {
    const int64_t limit = std::max<int64_t>(availableLimit, 0);
    // 16 GiB gives max(8, min(12, 1)) = 8 GiB; 1 GiB gives max(512, min(768, 1024)) = 768 MiB.
    // Between 4/3 and 2 GiB the result stays at about 1 GiB, where the two rules meet. Dividing
    // before multiplying keeps limit / 4 * 3 from overflowing, and a limit of 0 gives a budget of
    // 0.
    return std::max(limit / 2, std::min(limit / 4 * 3, gibibyte));
}

int64_t DefaultMemoryBudget() {
    return DefaultMemoryBudget(AvailableMemoryLimit());
}

std::optional<int64_t> StatusFieldBytes(std::string_view statusText, std::string_view name) {
    for (std::string_view line : Lines(statusText)) {
        // The colon must follow name directly, so a longer field name that merely starts with it
        // does not match. The first matching line decides: if its value is malformed, the result
        // is empty and later lines are not tried.
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
        std::string_view rest = line.substr(name.size() + 1);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        int64_t kib = 0;
        size_t digits = 0;
        for (; digits < rest.size() && IsDigit(rest[digits]); ++digits)
            if (__builtin_mul_overflow(kib, 10, &kib) ||
                __builtin_add_overflow(kib, rest[digits] - '0', &kib))
                return std::nullopt;
        int64_t bytes = 0;
        // The unit must be exactly " kB" up to the line's end. "VmRSS:  1234 kB" gives 1234 * 1024
        // = 1263616.
        if (digits == 0 || rest.substr(digits) != " kB" || __builtin_mul_overflow(kib, kibibyte, &bytes))
            return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

namespace {
// Folds an unreadable status file and a missing or malformed field into 0. The file is read anew
// on each call.
int64_t OwnStatusField(std::string_view name) {
    const std::optional<std::string> status = ReadWholeTextFile("/proc/self/status");
    if (!status) return 0;
    return StatusFieldBytes(*status, name).value_or(0);
}
} // namespace

int64_t CurrentResidentBytes() {
    return OwnStatusField("VmRSS");
}

int64_t PeakResidentBytes() {
    return OwnStatusField("VmHWM");
}

} // namespace CommonCode
