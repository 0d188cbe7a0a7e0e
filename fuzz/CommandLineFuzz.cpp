// The command-line parser. Input: the arguments, separated by zero bytes (at most 64, each cut to 300
// characters). A value after -tmp is taken as a name inside the target's scratch directory ('/' becomes '_'),
// so that the directory probe never writes elsewhere.
// Properties: no crash, no exception but VarnokError; a stop has status 0 with output or 1 with a message
// on the error stream; accepted settings lie within their documented ranges.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "driver/CommandLine.h"
#include "kmer/MerWord.h"
#include "platform/VarnokError.h"

namespace {

std::string Lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzSupport::FuzzScratch scratch;
    std::vector<std::string> args;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start <= input.size() && args.size() < 64;) {
        size_t zero = input.find('\0', start);
        if (zero == std::string_view::npos) zero = input.size();
        args.emplace_back(input.substr(start, std::min<size_t>(zero - start, 300)));
        start = zero + 1;
    }
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (Lowered(args[i]) == "-tmp" || Lowered(args[i]) == "--tmp") {
            std::string name = args[i + 1];
            std::replace(name.begin(), name.end(), '/', '_');
            args[i + 1] = scratch.Path(name == "." || name == ".." ? "" : name);
        }

    std::ostringstream out, err;
    Varnok::CommandLineResult result;
    try {
        result = Varnok::CommandLine::ParseArguments("varnok", args, out, err);
    } catch (const CommonCode::VarnokError&) {
        return 0;
    }
    if (!result.proceed) {
        FUZZ_CHECK(result.exitStatus == 0 || result.exitStatus == 1);
        if (result.exitStatus == 1) FUZZ_CHECK(!err.str().empty());
        if (result.exitStatus == 0) FUZZ_CHECK(!out.str().empty());
        return 0;
    }
    const Varnok::RunSettings& s = result.settings;
    FUZZ_CHECK(s.count.merSize >= CommonCode::minMerSize && s.count.merSize <= CommonCode::maxMerSize);
    FUZZ_CHECK(s.count.noThreads >= 1 && s.count.noThreads <= Varnok::CommandLine::maxThreads);
    FUZZ_CHECK(s.count.estimatedDistinct >= 0);
    FUZZ_CHECK(s.count.memoryBudget > 0);
    FUZZ_CHECK(s.fileFormat == Varnok::ReadFormat::unknown || s.fileFormat == Varnok::ReadFormat::fasta ||
               s.fileFormat == Varnok::ReadFormat::fastq);
    FUZZ_CHECK(static_cast<int>(s.wantedTextFormat) >= 0 && static_cast<int>(s.wantedTextFormat) <= 3);
    FUZZ_CHECK(!s.count.tempDir.empty() && s.count.tempDir.back() == '/');
    FUZZ_CHECK(s.commandLine.starts_with("varnok"));
    // Only arguments that are not options are names (fewer when some are options' values).
    size_t plain = 0;
    for (const std::string& a : args)
        if (a.empty() || a[0] != '-' || a == "-") ++plain; // "-" names standard input
    FUZZ_CHECK(result.names.size() <= plain);
    return 0;
}
