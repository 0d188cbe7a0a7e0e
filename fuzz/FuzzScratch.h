#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace FuzzSupport {

// For code under test that takes file names, each input is written to a file first. A target keeps one
// scratch directory (under TMPDIR, removed when the target exits normally) for its whole run.
class FuzzScratch {
public:
    FuzzScratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::filesystem::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        path = base / ("varnok-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~FuzzScratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    FuzzScratch(const FuzzScratch&) = delete;
    FuzzScratch& operator=(const FuzzScratch&) = delete;

    std::string Write(const std::string& name, const void* data, size_t size) const {
        const std::string fn = Path(name);
        std::ofstream(fn, std::ios::binary | std::ios::trunc)
            .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        return fn;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string Path(const std::string& name) const { return (path / name).string(); }
    const std::filesystem::path& Directory() const { return path; }

private:
    std::filesystem::path path;
};

// A failed property: aborts, so that libFuzzer records the input as a crash and prints the reason.
[[noreturn]] inline void PropertyFailed(const char* what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

// The text readers pass over what may come before the first record: a UTF-8 byte-order mark, then blank
// characters (space, tab, CR, LF).
inline std::string_view WithoutLeadingNoise(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) FuzzSupport::PropertyFailed(#condition);                                           \
    } while (false)

} // namespace FuzzSupport
