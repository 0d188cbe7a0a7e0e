#include "platform/AtomicOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/InterruptCleanup.h"
#include "platform/VarnokError.h"

namespace CommonCode {

AtomicOutput::AtomicOutput(const std::string& finalFN, Streaming streaming, size_t bufferSize)
    : finalFN(finalFN) {
    if (streaming == Streaming::allowed && IsStreamTarget(finalFN)) {
        streamed = true;
        tempFN = finalFN;
        writer = std::make_unique<BinaryWriter>(finalFN, BinaryWriter::Mode::Stream, bufferSize);
        return;
    }
    // The temporary name starts with the final one, so a message about it still names the file the user
    // asked for. Its end is unpredictable rather than the process id: a run killed without clean-up leaves
    // its staging files, and a later run with the same process id (PID 1 in every container) must not
    // meet them.
    tempFN = InterruptCleanup::CreateRegistered([&] {
        writer = std::make_unique<BinaryWriter>(finalFN + ".part.XXXXXX", BinaryWriter::Mode::CreateUnique,
                                                bufferSize);
        return writer->FileName();
    });
}

AtomicOutput::~AtomicOutput() {
    if (committed || streamed) return;
    writer.reset();
    ::unlink(tempFN.c_str());
    InterruptCleanup::Unregister(tempFN);
}

void AtomicOutput::Close() {
    writer->Close();
}

void AtomicOutput::Commit() {
    CommitAll({this});
}

void AtomicOutput::CommitAll(const std::vector<AtomicOutput*>& outputs) {
    const unsigned mode = CreateMode();
    std::vector<std::pair<std::string, std::string>> renames;
    for (AtomicOutput* output : outputs) {
        if (output == nullptr) continue;
        output->Close();
        if (output->streamed) continue;
        if (::chmod(output->tempFN.c_str(), mode) != 0)
            throw VarnokError(output->finalFN + ": cannot set permissions: " + std::strerror(errno));
        renames.emplace_back(output->tempFN, output->finalFN);
    }
    InterruptCleanup::RenameRegistered(renames);
    for (AtomicOutput* output : outputs)
        if (output != nullptr) output->committed = true;
}

bool AtomicOutput::IsStreamTarget(const std::string& fileName) {
    struct stat target {};
    if (::stat(fileName.c_str(), &target) == 0 &&
        (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode) || S_ISSOCK(target.st_mode)))
        return true;
    auto namesDescriptor = [](const std::string& path) {
        return path.rfind("/dev/fd/", 0) == 0 ||
               (path.rfind("/proc/", 0) == 0 && path.find("/fd/") != std::string::npos);
    };
    std::string path = fileName;
    for (int hop = 0; hop < 16; ++hop) { // the links' own names, before they lead to the file
        if (namesDescriptor(path)) return true;
        char link[4096];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0) return false;
        std::string next(link, static_cast<size_t>(n));
        if (next.front() != '/') {
            const size_t slash = path.find_last_of('/');
            next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
        }
        path = next;
    }
    return false;
}

unsigned AtomicOutput::CreateMode() {
    // The umask is read from /proc rather than with umask(2), which would change it for a moment under
    // threads that may be creating files.
    unsigned mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
            break;
        }
    return 0666u & ~mask;
}

} // namespace CommonCode
