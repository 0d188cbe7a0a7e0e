#include "seqio/InputSizeEstimate.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/VarnokError.h"
#include "seqio/Compression.h"
#include "seqio/FdFile.h"

namespace CommonCode {

namespace {

constexpr size_t inputChunk = 256 * 1024;
// Small, because a reader that fails keeps the text of the call that failed: damage loses at most this.
constexpr size_t outputChunk = 16 * 1024;

// Decompresses the file open in `file` (whose first `have` bytes are in `start`) until sampleTextBytes of
// text have come out or the file ends, and scales the size on disk by the ratio of text to compressed bytes.
void EstimateCompressed(CompressionKind kind, FdFile& file, const std::vector<char>& start, size_t have,
                        size_t sampleTextBytes, InputSize& size) {
    const std::unique_ptr<Decompressor> reader = Compression::OpenReader(kind, file, start.data(), have);
    std::vector<char> output(outputChunk);
    int64_t text = 0;
    bool finished = false;
    try {
        while (!finished && text < static_cast<int64_t>(sampleTextBytes)) {
            const size_t n = reader->Read(output.data(), output.size());
            text += static_cast<int64_t>(n);
            finished = n < output.size();
        }
    } catch (const VarnokError&) {
        // Damaged: the readers will say where; the estimate uses what decompressed before it.
    }
    const int64_t consumed = reader->CompressedBytesUsed();
    size.exact = finished;
    if (finished || consumed <= 0 || consumed >= size.diskBytes) {
        size.textBytes = finished || consumed > 0 ? text : size.diskBytes;
        return;
    }
    const double ratio = static_cast<double>(text) / static_cast<double>(consumed);
    size.textBytes = static_cast<int64_t>(std::llround(ratio * static_cast<double>(size.diskBytes)));
}

} // namespace

InputSize InputSizeEstimate::Estimate(const std::string& fileName, size_t sampleTextBytes) {
    InputSize size;
    // Opening a FIFO would wait for its writer, and reading a stream would take data from the readers.
    if (FdFile::IsStream(fileName)) return size;
    FdFile file(fileName);
    std::error_code ec;
    const std::uintmax_t onDisk = std::filesystem::file_size(FdFile::SystemPath(fileName), ec);
    if (ec) return size;
    size.diskBytes = static_cast<int64_t>(onDisk);

    std::vector<char> start(inputChunk);
    const size_t have = file.Read(start.data(), start.size());
    const CompressionKind kind = Compression::Identify(start.data(), have);
    if (kind != CompressionKind::none) {
        size.compressed = true;
        EstimateCompressed(kind, file, start, have, sampleTextBytes, size);
    } else {
        size.textBytes = size.diskBytes;
        size.exact = true;
    }
    return size;
}

InputSize InputSizeEstimate::Total(const std::vector<std::string>& fileNames, size_t sampleTextBytes) {
    InputSize total;
    total.compressed = !fileNames.empty();
    total.exact = true;
    for (const std::string& fileName : fileNames) {
        const InputSize one = Estimate(fileName, sampleTextBytes);
        total.diskBytes += one.diskBytes;
        total.textBytes += one.textBytes;
        total.compressed = total.compressed && one.compressed;
        total.exact = total.exact && one.exact;
    }
    return total;
}

} // namespace CommonCode
