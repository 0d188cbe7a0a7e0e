#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace TestSupport {

// An empty directory of this test process under the system temporary directory (emptied if it exists).
inline std::filesystem::path FreshDir(const std::string& name) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("varnok-test-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A file's whole contents, bytes as they are.
inline std::string Contents(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Removes a test's directory, whatever it holds, when the test's scope ends (declare it after the path).
struct RemoveAtEnd {
    const std::filesystem::path& dir;
    ~RemoveAtEnd() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

} // namespace TestSupport
