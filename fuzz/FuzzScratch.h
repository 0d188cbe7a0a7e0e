#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace FuzzSupport {

// The readers under test take file names, so every input is written to a file first. A target keeps one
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

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) FuzzSupport::PropertyFailed(#condition);                                           \
    } while (false)

} // namespace FuzzSupport
