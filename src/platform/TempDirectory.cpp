#include "platform/TempDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/InterruptCleanup.h"
#include "platform/VarnokError.h"

namespace CommonCode {

TempDirectory::TempDirectory(const std::string& parentDir) {
    std::string parent = parentDir.empty() ? std::string("./") : parentDir;
    if (parent.back() != '/') parent += '/';
    std::string pattern = parent + "varnok-tmp.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    path = InterruptCleanup::CreateRegistered([&] {
               if (::mkdtemp(name.data()) == nullptr)
                   throw VarnokError(parent + ": cannot create a temporary directory: " + std::strerror(errno));
               return std::string(name.data());
           }) +
           '/';
}

TempDirectory::~TempDirectory() {
    std::string dir = path.substr(0, path.size() - 1);
    InterruptCleanup::RemovePath(dir);
    InterruptCleanup::Unregister(dir);
}

} // namespace CommonCode
