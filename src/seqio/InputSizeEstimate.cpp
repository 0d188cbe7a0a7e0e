#include "seqio/InputSizeEstimate.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>
#include <zlib.h>

#include "seqio/FdFile.h"
#include "seqio/InputKind.h"

namespace CommonCode {

namespace {

constexpr size_t inputChunk = 256 * 1024;
constexpr size_t outputChunk = 256 * 1024;
constexpr int gzipOnlyWindowBits = 15 + 16; // largest window, gzip wrapper required

struct Inflater {
    z_stream z{};
    bool started = false;
    Inflater() { started = inflateInit2(&z, gzipOnlyWindowBits) == Z_OK; }
    ~Inflater() {
        if (started) inflateEnd(&z);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

// Decompresses the gzip file open in `file` (whose first `have` bytes are already in `input`) until
// sampleTextBytes of text have come out or the file ends, and scales the size on disk accordingly.
void EstimateGzip(FdFile& file, std::vector<unsigned char>& input, size_t have, size_t sampleTextBytes,
                  InputSize& size) {
    Inflater inflater;
    if (!inflater.started) {
        size.textBytes = size.diskBytes;
        return;
    }
    z_stream& z = inflater.z;
    std::vector<unsigned char> output(outputChunk);
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(have);
    bool inputEnded = have < input.size();
    int64_t read = static_cast<int64_t>(have);
    int64_t text = 0;
    bool memberEnded = false, finished = false;
    while (!finished && text < static_cast<int64_t>(sampleTextBytes)) {
        if (z.avail_in == 0) {
            if (inputEnded) break;
            const size_t n = file.Read(reinterpret_cast<char*>(input.data()), input.size());
            read += static_cast<int64_t>(n);
            inputEnded = n < input.size();
            z.next_in = input.data();
            z.avail_in = static_cast<uInt>(n);
            continue;
        }
        if (memberEnded) {
            // Between members: zero bytes padding the end, or the next member.
            while (z.avail_in > 0 && *z.next_in == 0) {
                ++z.next_in;
                --z.avail_in;
            }
            if (z.avail_in == 0) {
                finished = inputEnded;
                continue;
            }
            inflateReset(&z);
            memberEnded = false;
        }
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        text += static_cast<int64_t>(output.size() - z.avail_out);
        if (rc == Z_STREAM_END)
            memberEnded = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            break; // damaged: the readers will say where
    }
    const int64_t consumed = read - static_cast<int64_t>(z.avail_in);
    if (memberEnded && z.avail_in == 0 && inputEnded) finished = true;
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

    std::vector<unsigned char> input(inputChunk);
    const size_t have = file.Read(reinterpret_cast<char*>(input.data()), input.size());
    if (InputKind::CompressionOf({reinterpret_cast<const char*>(input.data()), have}) ==
        InputKind::Compression::gzip) {
        size.compressed = true;
        EstimateGzip(file, input, have, sampleTextBytes, size);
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
