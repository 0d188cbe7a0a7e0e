#include "tools/MappedCountTable.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "merge/CountTableReader.h"
#include "platform/VarnokError.h"

namespace Varnok {

namespace {

CommonCode::VarnokError SystemError(const std::string& fileName, const char* what, int error) {
    return CommonCode::VarnokError(fileName + ": " + what + ": " + std::strerror(error));
}

// A descriptor closed on every path out of the constructor; the mapping outlives it.
struct ScopedFd {
    int fd;
    ~ScopedFd() {
        if (fd >= 0) ::close(fd);
    }
};

// Sorts by k-mer: least significant digit first, 11 bits a digit, every digit counted in one read; a digit
// the same in every query (all the low digits of short k-mers) costs no pass. The result may end in either
// vector.
void SortQueries(std::vector<MappedCountTable::BatchQuery>& queries,
                 std::vector<MappedCountTable::BatchQuery>& spare) {
    using BatchQuery = MappedCountTable::BatchQuery;
    const size_t n = queries.size();
    if (n < 1024) {
        std::sort(queries.begin(), queries.end(),
                  [](const BatchQuery& a, const BatchQuery& b) { return a.mer < b.mer; });
        return;
    }
    constexpr int digitBits = 11;
    constexpr int noDigits = (64 + digitBits - 1) / digitBits;
    constexpr size_t noBuckets = size_t{1} << digitBits;
    std::array<std::array<size_t, noBuckets>, noDigits> counts{};
    for (const BatchQuery& query : queries)
        for (int d = 0; d < noDigits; ++d)
            ++counts[d][(query.mer >> (d * digitBits)) & (noBuckets - 1)];
    spare.resize(n);
    for (int d = 0; d < noDigits; ++d) {
        const int shift = d * digitBits;
        if (counts[d][(queries[0].mer >> shift) & (noBuckets - 1)] == n) continue;
        size_t offset = 0;
        for (size_t& count : counts[d]) {
            const size_t c = count;
            count = offset;
            offset += c;
        }
        for (const BatchQuery& query : queries)
            spare[counts[d][(query.mer >> shift) & (noBuckets - 1)]++] = query;
        queries.swap(spare);
    }
}

} // namespace

MappedCountTable::MappedCountTable(const std::string& fileName) : fileName(fileName) {
    {
        CountTableReader reader(fileName, {}, 64);
        merSize = reader.MerSize();
        noEntries = reader.NoEntries();
    }
    ScopedFd file{::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw SystemError(fileName, "cannot open", errno);
    struct stat status;
    if (::fstat(file.fd, &status) != 0) throw SystemError(fileName, "cannot read its size", errno);
    mappedSize = countTableHeaderSize + noEntries * countTableEntrySize;
    if (static_cast<uint64_t>(status.st_size) < mappedSize)
        throw CommonCode::VarnokError(fileName + ": count table became shorter while it was opened");
    void* p = ::mmap(nullptr, mappedSize, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (p == MAP_FAILED) throw SystemError(fileName, "cannot map the count table", errno);
    mapping = p;
    guard = std::make_unique<CommonCode::MappedFileGuard>(p, mappedSize);
    entries = static_cast<const unsigned char*>(p) + countTableHeaderSize;

    samples.resize(static_cast<size_t>((noEntries + (uint64_t{1} << sampleShift) - 1) >> sampleShift));
    // Lookups trust the order; the samples, read anyway, show any disorder that spans them at no cost.
    for (size_t j = 0; j < samples.size(); ++j) {
        samples[j] = MerAt(static_cast<uint64_t>(j) << sampleShift);
        if (j > 0 && samples[j] <= samples[j - 1])
            throw CommonCode::VarnokError(fileName + ": count table entries out of order between entries " +
                                          std::to_string((j - 1) << sampleShift) + " and " +
                                          std::to_string(j << sampleShift));
    }
    CheckIntact();
}

MappedCountTable::~MappedCountTable() {
    guard.reset(); // before the range is unmapped
    if (mapping != nullptr) ::munmap(mapping, mappedSize);
}

// Interpolation between the known k-mers just outside [lo, hi), then galloping from the probe to bracket
// mer, a few rounds; k-mers within a sample's span are close to evenly spread, so the first probe lands a
// few dozen entries away and the bracket's ends are in cache lines already read. Bisection finishes a
// range that interpolation does not shrink. Invariant: entries [0, lo) are below mer, [hi, n) are not;
// belowMer is the k-mer of entry lo - 1 (0 when lo is 0), aboveMer that of entry hi (all ones when hi is n).
uint64_t MappedCountTable::LowerBound(uint64_t mer, uint64_t lo, uint64_t hi) const {
    uint64_t belowMer = lo > 0 ? MerAt(lo - 1) : 0;
    uint64_t aboveMer = hi < noEntries ? MerAt(hi) : std::numeric_limits<uint64_t>::max();
    for (int round = 0; round < 4 && hi - lo > 16; ++round) {
        const uint64_t span = aboveMer - belowMer;
        uint64_t pos = lo;
        if (span != 0 && mer > belowMer)
            pos =
                lo + static_cast<uint64_t>(static_cast<unsigned __int128>(mer - belowMer) * (hi - lo) / span);
        pos = std::min(pos, hi - 1);
        const uint64_t probed = MerAt(pos);
        if (probed < mer) {
            uint64_t step = 1, last = pos, lastMer = probed;
            uint64_t next = pos + step;
            while (next < hi) {
                const uint64_t nextMer = MerAt(next);
                if (nextMer >= mer) {
                    aboveMer = nextMer;
                    hi = next;
                    break;
                }
                last = next;
                lastMer = nextMer;
                step *= 2;
                next = last + step;
            }
            lo = last + 1;
            belowMer = lastMer;
        } else {
            uint64_t step = 1, first = pos, firstMer = probed;
            while (first > lo) {
                const uint64_t next = first - std::min(step, first - lo);
                const uint64_t nextMer = MerAt(next);
                if (nextMer < mer) {
                    belowMer = nextMer;
                    lo = next + 1;
                    break;
                }
                first = next;
                firstMer = nextMer;
                step *= 2;
            }
            hi = first;
            aboveMer = firstMer;
        }
    }
    while (hi - lo > 16) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (MerAt(mid) < mer)
            lo = mid + 1;
        else
            hi = mid;
    }
    while (lo < hi && MerAt(lo) < mer)
        ++lo;
    return lo;
}

uint64_t MappedCountTable::SampledLowerBound(uint64_t mer) const {
    // j: the number of samples at or below mer.
    const size_t j =
        static_cast<size_t>(std::upper_bound(samples.begin(), samples.end(), mer) - samples.begin());
    if (j == 0) return 0;
    const uint64_t sampled = static_cast<uint64_t>(j - 1) << sampleShift;
    if (samples[j - 1] == mer) return sampled;
    const uint64_t hi = j < samples.size() ? static_cast<uint64_t>(j) << sampleShift : noEntries;
    return LowerBound(mer, sampled + 1, hi);
}

bool MappedCountTable::Find(uint64_t mer, CountTableEntry& entry) const {
    const uint64_t at = SampledLowerBound(mer);
    const bool present = at != noEntries && MerAt(at) == mer;
    CheckIntact();
    if (!present) return false;
    entry = EntryAt(at);
    return true;
}

void MappedCountTable::CheckIntact() const {
    if (guard && guard->Shrunk())
        throw CommonCode::VarnokError(fileName + ": count table truncated while it was read (another program "
                                                 "changed the file)");
}

void MappedCountTable::FindBatch(const uint64_t* mers, size_t noMers, CountTableEntry* found,
                                 BatchScratch& scratch) const {
    std::vector<BatchQuery>& queries = scratch.queries;
    queries.resize(noMers);
    for (size_t i = 0; i < noMers; ++i)
        queries[i] = {mers[i], i};
    SortQueries(queries, scratch.spare);
    // Entries [0, cursor) are below the current query; the next query is at least as large. A query close
    // to the one before is found by galloping a few steps from it, a far one through the samples.
    constexpr uint64_t maxGallop = 32;
    uint64_t cursor = 0;
    for (const BatchQuery& query : queries) {
        if (cursor < noEntries && MerAt(cursor) < query.mer) {
            uint64_t below = cursor, step = 1;
            uint64_t next = cursor + step;
            while (next < noEntries && step <= maxGallop && MerAt(next) < query.mer) {
                below = next;
                step *= 2;
                next = below + step;
            }
            if (step > maxGallop) {
                cursor = SampledLowerBound(query.mer);
            } else {
                uint64_t lo = below + 1, hi = std::min(next, noEntries);
                while (lo < hi) {
                    const uint64_t mid = lo + (hi - lo) / 2;
                    if (MerAt(mid) < query.mer)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                cursor = lo;
            }
        }
        if (cursor < noEntries && MerAt(cursor) == query.mer)
            found[query.index] = EntryAt(cursor);
        else
            found[query.index] = {query.mer, 0, 0};
    }
    CheckIntact();
}

} // namespace Varnok
