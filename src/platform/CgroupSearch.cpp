/*
 * Works out which directories hold the limits of the process's own cgroup, from the text of two
 * proc files. One parser finds the cgroup's path within its hierarchy, the other finds where that
 * hierarchy is mounted; CgroupDirectoriesUpwards joins the two and walks up to the mount point.
 * The parsing works on strings passed in, and only the two Read functions touch the file system.
 */
#include "platform/CgroupSearch.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

namespace CommonCode {

namespace {

// The pieces are views into text, which must outlive them. Empty pieces are kept: "a,,b" gives
// "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::vector<std::string_view> LinesOf(std::string_view text) {
    std::vector<std::string_view> lines = SplitOn(text, '\n');
    // A final newline leaves an empty last piece, which is not a line.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The process's cgroup path for a hierarchy, from /proc/self/cgroup lines "id:controllers:path": v2 is the
// line "0::path", v1 the line whose comma-separated controllers include the controller.
std::optional<std::string> CgroupPath(const std::string& procSelfCgroup, bool v2,
                                      std::string_view controller) {
    for (std::string_view line : LinesOf(procSelfCgroup)) {
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        // Everything after the second colon, so a path that contains colons itself stays whole.
        const std::string_view path = line.substr(second + 1);
        if (v2 && id == "0" && controllers.empty()) return std::string(path);
        if (!v2) {
            for (std::string_view listed : SplitOn(controllers, ','))
                if (listed == controller) return std::string(path);
        }
    }
    return std::nullopt;
}

struct CgroupMount {
    std::string root;       // the directory of the hierarchy that the mount shows
    std::string mountPoint; // where it is mounted
};

// From /proc/self/mountinfo lines "id parent major:minor root mountPoint options [optional...] - type source
// superOptions": the cgroup2 mount, or the cgroup (v1) mount whose super options include the controller.
std::optional<CgroupMount> FindCgroupMount(const std::string& mountInfo, bool v2,
                                           std::string_view controller) {
    for (std::string_view line : LinesOf(mountInfo)) {
        std::vector<std::string_view> fields;
        for (std::string_view field : SplitOn(line, ' '))
            if (!field.empty()) fields.push_back(field);
        // The number of optional fields varies from line to line, so the type and super options
        // are found by counting from the "-" and not from the start of the line.
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 2) continue;
        const std::string_view type = dash[1];
        bool wanted = false;
        if (v2) {
            wanted = type == "cgroup2";
        } else if (type == "cgroup" && fields.end() - dash >= 4) {
            // Compared option by option, so "rw,memory" matches the controller "memory" but not
            // "mem". The check above ensures that dash[3] exists.
            for (std::string_view option : SplitOn(dash[3], ','))
                wanted = wanted || option == controller;
        }
        if (wanted) return CgroupMount{std::string(fields[3]), std::string(fields[4])};
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> ReadWholeTextFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file gives an empty string, not nullopt: inserting nothing sets the fail bit of
    // text, which is not checked.
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

std::optional<OwnCgroupFiles> ReadOwnCgroupFiles() {
    std::optional<std::string> cgroup = ReadWholeTextFile("/proc/self/cgroup");
    std::optional<std::string> mountInfo = ReadWholeTextFile("/proc/self/mountinfo");
    if (!cgroup || !mountInfo) return std::nullopt;
    return OwnCgroupFiles{std::move(*cgroup), std::move(*mountInfo)};
}

std::vector<std::string> CgroupDirectoriesUpwards(const std::string& procSelfCgroup,
                                                  const std::string& mountInfo, bool v2,
                                                  std::string_view v1Controller) {
    const std::optional<std::string> path = CgroupPath(procSelfCgroup, v2, v1Controller);
    const std::optional<CgroupMount> mount = FindCgroupMount(mountInfo, v2, v1Controller);
    if (!path || !mount) return {};
    // A path below the mount's root is seen under the mount point without that root.
    std::string relative = *path;
    // With path "/a/b/app", root "/a/b" and mount point "/cg", relative becomes "/app" and the
    // first directory "/cg/app".
    if (mount->root != "/" && relative.starts_with(mount->root))
        relative = relative.substr(mount->root.size());
    std::vector<std::string> directories;
    // Each pass strips trailing slashes, records a directory and cuts the last component. "/x/y"
    // under "/cg" gives "/cg/x/y", "/cg/x" and "/cg"; "/" gives "/cg" alone.
    while (true) {
        while (!relative.empty() && relative.back() == '/')
            relative.pop_back();
        directories.push_back(mount->mountPoint + relative);
        if (relative.empty()) break;
        const size_t slash = relative.find_last_of('/');
        relative.resize(slash == std::string::npos ? 0 : slash);
    }
    return directories;
}

} // namespace CommonCode
