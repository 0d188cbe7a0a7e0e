/*
 * Merges any number of tables under a limit on open ones, leaving the merging itself to a
 * callback. Run cuts the current list into groups, has each merged into an intermediate and feeds
 * those names to the next pass, until one merge can take them all. NoPasses repeats the same
 * rounded-up division without touching files, so the two must change together.
 */
#include "tools/TableMergePlan.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/FileLimits.h"
#include "platform/TempDirectory.h"

namespace Varnok {

size_t TableMergePlan::FanInAllowed() {
    // The floor of 2 holds even when no descriptor is left, since merging one table at a time
    // would never shorten the list. 100 usable descriptors give 100, 1,000 give 256.
    return std::clamp<size_t>(DescriptorsAllowed(), 2, maxFanIn);
}

size_t TableMergePlan::DescriptorsAllowed() {
    CommonCode::RaiseOpenFileLimit();
    const int64_t free = CommonCode::FreeFileDescriptors();
    // Signed, so that 10 free descriptors give -6 and then 0 rather than wrapping to a huge count.
    const int64_t usable = free - static_cast<int64_t>(descriptorHeadroom);
    return static_cast<size_t>(std::clamp<int64_t>(usable, 0, INT32_MAX));
}

TableMergePlan::TableMergePlan(std::vector<std::string> inputFNs, size_t fanIn)
    : inputFNs(std::move(inputFNs)), fanIn(fanIn) {
    if (fanIn < 2) throw std::invalid_argument("TableMergePlan: the fan-in is below 2");
    // The parameter of this name has been moved from and is empty; this-> reaches the member.
    if (this->inputFNs.empty()) throw std::invalid_argument("TableMergePlan: no input");
}

size_t TableMergePlan::NoPasses() const {
    size_t passes = 1;
    // 1,000 tables at 16 become 63, then 4: three passes with the last. A fan-in of 1 would loop
    // forever here.
    for (size_t tables = inputFNs.size(); tables > fanIn; tables = (tables + fanIn - 1) / fanIn)
        ++passes;
    return passes;
}

namespace {

// Consecutive groups of at most fanIn names, as even as that many groups allow (2,000 tables at 256 make 8
// groups of 250, not 7 of 256 and one of 208).
std::vector<std::vector<std::string>> Groups(const std::vector<std::string>& names, size_t fanIn) {
    const size_t noGroups = (names.size() + fanIn - 1) / fanIn;
    std::vector<std::vector<std::string>> groups(noGroups);
    for (size_t g = 0, at = 0; g < noGroups; ++g) {
        // The names left over the groups left, rounded up: 10 names at 4 give groups of 4, 3 and
        // 3.
        const size_t size =
            (names.size() - at) / (noGroups - g) + ((names.size() - at) % (noGroups - g) != 0);
        groups[g].assign(names.begin() + static_cast<std::ptrdiff_t>(at),
                         names.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return groups;
}

} // namespace

void TableMergePlan::Run(const std::string& finalFN, const std::string& tempParent,
                         const MergeGroup& mergeGroup) const {
    if (inputFNs.size() <= fanIn) {
        mergeGroup(inputFNs, finalFN, true);
        return;
    }
    const size_t slash = finalFN.rfind('/');
    const std::string parent = !tempParent.empty()          ? tempParent
                               : slash == std::string::npos ? "."
                                                            : finalFN.substr(0, slash + 1);
    const size_t dot = finalFN.rfind('.');
    const std::string suffix = dot == std::string::npos ? "" : finalFN.substr(dot);
    // Lives to the end of Run, so the final merge can still read the intermediates in it.
    const CommonCode::TempDirectory directory(parent);

    std::vector<std::string> tables = inputFNs;
    for (size_t pass = 1; tables.size() > fanIn; ++pass) {
        std::vector<std::string> merged;
        for (const std::vector<std::string>& group : Groups(tables, fanIn)) {
            merged.push_back(directory.Path() + "pass" + std::to_string(pass) + "-" +
                             std::to_string(merged.size() + 1) + suffix);
            mergeGroup(group, merged.back(), false);
            // The inputs' own tables stay; the intermediates of the pass before go once read.
            if (pass > 1)
                for (const std::string& fileName : group) {
                    std::error_code ignored;
                    std::filesystem::remove(fileName, ignored);
                }
        }
        tables = std::move(merged);
    }
    mergeGroup(tables, finalFN, true);
}

} // namespace Varnok
