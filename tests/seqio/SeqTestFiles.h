#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "seqio/MemorySource.h"

namespace TestSupport {

// bytes handed to a reader as a file called name would be, compressed or not.
inline std::unique_ptr<CommonCode::ByteSource> InMemory(const std::string& name, std::string bytes) {
    return std::make_unique<CommonCode::MemorySource>(name, std::move(bytes));
}

// A private directory per test holding small fixture files; removed when the test ends.
class SeqTestDir {
public:
    SeqTestDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // Parameterized test names contain slashes, which would otherwise split the name into
        // nested directories.
        for (char& c : name)
            if (c == '/') c = '_';
        path = std::filesystem::temp_directory_path() /
               ("varnok_seqio_" + std::to_string(::getpid()) + "_" + name);
        // Clears leftovers of an earlier run that had the same process id and never reached its
        // destructor.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~SeqTestDir() { std::filesystem::remove_all(path); }

    std::string Write(const std::string& name, const std::string& contents) const {
        std::string fn = (path / name).string();
        // The temporary stream closes at the end of this statement, so the contents are flushed
        // before the path is returned.
        std::ofstream(fn, std::ios::binary) << contents;
        return fn;
    }

    // Writes contents as one gzip member per piece, concatenated (the way bgzip and `cat a.gz b.gz` do).
    std::string WriteGzip(const std::string& name, const std::vector<std::string>& pieces) const {
        std::string bytes;
        for (const auto& piece : pieces)
            bytes += Gzip(piece);
        return Write(name, bytes);
    }

    static std::string Gzip(const std::string& text) {
        z_stream z{};
        // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of
        // its own.
        EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
        // Sized for the worst case so that one Z_FINISH call can complete; the excess is cut off
        // afterwards.
        std::string out(deflateBound(&z, text.size()) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }

    std::string Path(const std::string& name) const { return (path / name).string(); }

    static std::string ReadBytes(const std::string& fileName) {
        std::ifstream in(fileName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path;
};

} // namespace TestSupport
