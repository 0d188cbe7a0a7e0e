/*
 * Collects the missing part of a path from the inside out, then creates it from the outside in,
 * keeping in made only what this object created.
 */
#include "platform/CreatedDirectories.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/InterruptCleanup.h"
#include "platform/VarnokError.h"

namespace CommonCode {

CreatedDirectories::CreatedDirectories(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> missing; // innermost first
    // A final slash lists a directory twice ("out/a/", then its parent "out/a"); the second create
    // returns EEXIST and adds nothing to made.
    for (fs::path path = fs::path(dir).lexically_normal(); !path.empty(); path = path.parent_path()) {
        std::string text = path.string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        struct stat st {};
        if (::stat(text.c_str(), &st) == 0) break;
        missing.push_back(text);
        if (path == path.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const int error = InterruptCleanup::CreateRegisteredDirectory(*it);
        if (error == 0) {
            made.push_back(*it);
        } else if (error != EEXIST) {
            // The destructor does not run when the constructor throws, so the directories made so
            // far are removed here.
            RemoveMade();
            throw VarnokError("cannot create output directory " + dir + " (" + std::strerror(error) + ")");
        }
    }
}

CreatedDirectories::~CreatedDirectories() {
    RemoveMade();
}

void CreatedDirectories::Keep() {
    for (const std::string& dir : made)
        InterruptCleanup::Unregister(dir);
    made.clear();
}

void CreatedDirectories::RemoveMade() noexcept {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        ::rmdir(it->c_str());
        // Unregistered only after the rmdir, so a stop between the two still finds the directory
        // registered.
        InterruptCleanup::Unregister(*it);
    }
    made.clear();
}

} // namespace CommonCode
