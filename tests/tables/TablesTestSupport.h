#pragma once
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/BruteForceCounter.h"
#include "common/SmallTableSettings.h"
#include "tables/MerTables.h"

namespace TestSupport {

// A private directory for one test's temporary files, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tables-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern + "/";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path; }

private:
    std::string path;
};

// Counts the k-mers given as text as one read of thread threadNo, with the read boundary and idle mark
// a counting thread sets around it.
inline void CountAsRead(MerCollections::MerTables& t, const std::vector<std::string>& mers,
                        int32_t threadNo = 0) {
    t.PassReadBoundary(threadNo);
    for (const auto& m : mers)
        t.AddOrIncrement(BruteForceCounter::Pack(m), static_cast<int32_t>(m.size()), threadNo);
    t.SetThreadIdle(threadNo);
}

// The k-mer of length k whose bases spell the number n in base 4 after the given prefix (A=0 ... T=3).
inline std::string NumberedMer(const std::string& prefix, uint64_t n, int k) {
    std::string s(static_cast<size_t>(k), 'A');
    for (size_t i = 0; i < prefix.size(); ++i)
        s[i] = prefix[i];
    for (int i = k - 1; i >= static_cast<int>(prefix.size()) && n > 0; --i, n >>= 2)
        s[static_cast<size_t>(i)] = "ACGT"[n & 3];
    return s;
}

} // namespace TestSupport
