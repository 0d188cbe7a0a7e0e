#include "driver/FileExpansion.h"

#include <filesystem>
#include <system_error>
#include <unordered_set>

namespace fs = std::filesystem;

namespace Varnok {

bool FileExpansion::Matches(std::string_view pattern, std::string_view name) {
    // Greedy scan with one backtrack point: on a mismatch after a '*', let that '*' swallow one more
    // character and retry. Linear in practice, never exponential.
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

namespace {

// Regular file, following a symbolic link to a file; never throws.
bool IsRegularFile(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_regular_file(ec);
}

template <typename Iterator>
void Collect(Iterator it, const std::string& readsFNP, std::vector<std::string>& found) {
    std::error_code ec;
    for (; !ec && it != Iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        if (FileExpansion::Matches(readsFNP, entry.path().filename().native()) && IsRegularFile(entry))
            found.push_back(entry.path().native());
    }
}

} // namespace

std::vector<std::string> FileExpansion::Expand(const std::string& readsPath, const std::string& readsFNP,
                                               bool searchSubdirectories) {
    std::vector<std::string> found;
    if (readsFNP.empty()) return found;
    const std::string dir = readsPath.empty() ? std::string("/") : readsPath;
    std::error_code ec;

    if (!searchSubdirectories && readsFNP.find_first_of("*?") == std::string::npos) {
        // A plain name: no listing needed, which also works in a directory that may be searched but not read.
        std::string path = dir.back() == '/' ? dir + readsFNP : dir + '/' + readsFNP;
        if (fs::is_regular_file(path, ec)) found.push_back(std::move(path));
        return found;
    }

    // skip_permission_denied without follow_directory_symlink: unreadable subdirectories are passed over
    // and links to directories are listed as entries, never entered.
    constexpr auto options = fs::directory_options::skip_permission_denied;
    if (searchSubdirectories)
        Collect(fs::recursive_directory_iterator(dir, options, ec), readsFNP, found);
    else
        Collect(fs::directory_iterator(dir, options, ec), readsFNP, found);
    return found;
}

std::vector<std::string> FileExpansion::RemoveDuplicates(const std::vector<std::string>& paths) {
    std::vector<std::string> unique;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths)
        if (seen.insert(path).second) unique.push_back(path);
    return unique;
}

} // namespace Varnok
