#include "tools/MappedCountTable.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "table/CountTableReader.h"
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

// The order of a batch's queries: by k-mer.
struct MerBelow {
    template <class BatchQuery> bool operator()(const BatchQuery& a, const BatchQuery& b) const {
        return a.mer < b.mer;
    }
};

// Sorts by k-mer: least significant digit first, 11 bits a digit, every digit counted in one read; a digit
// the same in every query (all the low digits of short k-mers) costs no pass. The result may end in either
// vector.
template <class BatchQuery>
void SortQueries(std::vector<BatchQuery>& queries, std::vector<BatchQuery>& spare) {
    const size_t n = queries.size();
    if (n < 1024) {
        std::sort(queries.begin(), queries.end(), MerBelow());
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

// Sorts long k-mers (128-bit), whose least-significant-digit passes over twice the bits and twice the
// bytes would each stream the whole batch through memory: one pass on the top 11 bits spreads the queries
// into 2048 runs, and each run is then sorted on its own by passes of 8 bits over the bits in use below
// (from the lowest bit set in any query), within cache; a digit the same in all of a run's queries costs
// no pass. The result ends in queries.
template <class BatchQuery>
void SortLongQueries(std::vector<BatchQuery>& queries, std::vector<BatchQuery>& spare) {
    using CommonCode::LongMer;
    const size_t n = queries.size();
    if (n < 1024) {
        std::sort(queries.begin(), queries.end(), MerBelow());
        return;
    }
    constexpr int topBits = 11, topShift = 128 - topBits;
    constexpr size_t noRuns = size_t{1} << topBits;
    std::array<size_t, noRuns + 1> runStart{};
    LongMer used = 0;
    for (const BatchQuery& query : queries) {
        ++runStart[static_cast<size_t>(query.mer >> topShift) + 1];
        used |= query.mer;
    }
    for (size_t r = 0; r < noRuns; ++r)
        runStart[r + 1] += runStart[r];
    spare.resize(n);
    {
        std::array<size_t, noRuns> next;
        std::copy(runStart.begin(), runStart.end() - 1, next.begin());
        for (const BatchQuery& query : queries)
            spare[next[static_cast<size_t>(query.mer >> topShift)]++] = query;
    }
    const uint64_t usedLow = CommonCode::LongMers::Low(used), usedHigh = CommonCode::LongMers::High(used);
    const int lowBit = usedLow != 0    ? __builtin_ctzll(usedLow)
                       : usedHigh != 0 ? 64 + __builtin_ctzll(usedHigh)
                                       : topShift;
    constexpr int digitBits = 8, maxDigits = (topShift + digitBits - 1) / digitBits;
    const int noDigits = lowBit >= topShift ? 0 : (topShift - lowBit + digitBits - 1) / digitBits;
    std::array<std::array<uint32_t, 256>, maxDigits> counts;
    for (size_t r = 0; r < noRuns; ++r) {
        const size_t first = runStart[r], size = runStart[r + 1] - first;
        BatchQuery* from = spare.data() + first;
        BatchQuery* to = queries.data() + first;
        if (size < 64) {
            std::sort(from, from + size, MerBelow());
            std::copy(from, from + size, to);
            continue;
        }
        for (int d = 0; d < noDigits; ++d)
            counts[d].fill(0);
        for (size_t i = 0; i < size; ++i)
            for (int d = 0; d < noDigits; ++d)
                ++counts[d][static_cast<size_t>(from[i].mer >> (lowBit + d * digitBits)) & 0xFF];
        for (int d = 0; d < noDigits; ++d) {
            const int shift = lowBit + d * digitBits;
            std::array<uint32_t, 256>& count = counts[d];
            if (count[static_cast<size_t>(from[0].mer >> shift) & 0xFF] == size) continue;
            uint32_t offset = 0;
            for (uint32_t& c : count) {
                const uint32_t here = c;
                c = offset;
                offset += here;
            }
            for (size_t i = 0; i < size; ++i)
                to[count[static_cast<size_t>(from[i].mer >> shift) & 0xFF]++] = from[i];
            std::swap(from, to);
        }
        if (from != queries.data() + first) std::copy(from, from + size, queries.data() + first);
    }
}

// The probe's place in [lo, hi) for mer, interpolated between the k-mers just outside: below (at lo - 1)
// and above (at hi), below < mer < above. Long k-mers are scaled down until the span fits 64 bits, which
// keeps the product within 128 bits and loses only the probe's precision.
uint64_t Interpolated(uint64_t mer, uint64_t below, uint64_t above, uint64_t lo, uint64_t hi) {
    const uint64_t span = above - below;
    if (span == 0 || mer <= below) return lo;
    return lo + static_cast<uint64_t>(static_cast<unsigned __int128>(mer - below) * (hi - lo) / span);
}

uint64_t Interpolated(CommonCode::LongMer mer, CommonCode::LongMer below, CommonCode::LongMer above,
                      uint64_t lo, uint64_t hi) {
    using CommonCode::LongMer;
    const LongMer span = above - below;
    if (span == 0 || mer <= below) return lo;
    const uint64_t spanHigh = CommonCode::LongMers::High(span);
    const int shift = spanHigh == 0 ? 0 : 64 - __builtin_clzll(spanHigh);
    const uint64_t offset = static_cast<uint64_t>((mer - below) >> shift);
    const uint64_t scaledSpan = static_cast<uint64_t>(span >> shift);
    if (scaledSpan == 0) return lo;
    return lo + static_cast<uint64_t>(static_cast<LongMer>(offset) * (hi - lo) / scaledSpan);
}

} // namespace

template <class Entry>
BasicMappedCountTable<Entry>::BasicMappedCountTable(const std::string& fileName) : fileName(fileName) {
    {
        CountTableReader reader(fileName, {}, 64);
        merSize = reader.MerSize();
        noEntries = reader.NoEntries();
        if (reader.EntrySize() != entrySize)
            throw CommonCode::VarnokError(fileName + ": k-mer length " + std::to_string(merSize) + " gives " +
                                          std::to_string(reader.EntrySize()) + "-byte entries, not the " +
                                          std::to_string(entrySize) + " this lookup reads");
    }
    ScopedFd file{::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw SystemError(fileName, "cannot open", errno);
    struct stat status;
    if (::fstat(file.fd, &status) != 0) throw SystemError(fileName, "cannot read its size", errno);
    mappedSize = countTableHeaderSize + noEntries * entrySize;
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
    if constexpr (!std::is_same_v<Mer, uint64_t>) {
        sampleHighs.resize(samples.size());
        for (size_t j = 0; j < samples.size(); ++j)
            sampleHighs[j] = CommonCode::LongMers::High(samples[j]);
    }
    CheckIntact();
}

template <class Entry> BasicMappedCountTable<Entry>::~BasicMappedCountTable() {
    guard.reset(); // before the range is unmapped
    if (mapping != nullptr) ::munmap(mapping, mappedSize);
}

// Interpolation between the known k-mers just outside [lo, hi), then galloping from the probe to bracket
// mer, a few rounds; k-mers within a sample's span are close to evenly spread, so the first probe lands a
// few dozen entries away and the bracket's ends are in cache lines already read. Bisection finishes a
// range that interpolation does not shrink. Invariant: entries [0, lo) are below mer, [hi, n) are not;
// belowMer is the k-mer of entry lo - 1 (0 when lo is 0), aboveMer that of entry hi (all ones when hi is n).
template <class Entry>
uint64_t BasicMappedCountTable<Entry>::LowerBound(Mer mer, uint64_t lo, uint64_t hi) const {
    Mer belowMer = lo > 0 ? MerAt(lo - 1) : 0;
    Mer aboveMer = hi < noEntries ? MerAt(hi) : ~Mer{0};
    for (int round = 0; round < 4 && hi - lo > 16; ++round) {
        const uint64_t pos = std::min(Interpolated(mer, belowMer, aboveMer, lo, hi), hi - 1);
        const Mer probed = MerAt(pos);
        if (probed < mer) {
            uint64_t step = 1, last = pos;
            Mer lastMer = probed;
            uint64_t next = pos + step;
            while (next < hi) {
                const Mer nextMer = MerAt(next);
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
            uint64_t step = 1, first = pos;
            Mer firstMer = probed;
            while (first > lo) {
                const uint64_t next = first - std::min(step, first - lo);
                const Mer nextMer = MerAt(next);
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

template <class Entry> uint64_t BasicMappedCountTable<Entry>::SampledLowerBound(Mer mer) const {
    // j: the number of samples at or below mer.
    size_t j;
    if constexpr (std::is_same_v<Mer, uint64_t>) {
        j = static_cast<size_t>(std::upper_bound(samples.begin(), samples.end(), mer) - samples.begin());
    } else {
        // The samples whose high word is mer's, [tie, j), are told apart by their whole k-mers.
        const uint64_t high = CommonCode::LongMers::High(mer);
        const auto highEnd = std::upper_bound(sampleHighs.begin(), sampleHighs.end(), high);
        j = static_cast<size_t>(highEnd - sampleHighs.begin());
        if (j > 0 && sampleHighs[j - 1] == high) {
            const auto tie = samples.begin() +
                             (std::lower_bound(sampleHighs.begin(), highEnd, high) - sampleHighs.begin());
            j = static_cast<size_t>(
                std::upper_bound(tie, samples.begin() + static_cast<std::ptrdiff_t>(j), mer) -
                samples.begin());
        }
    }
    if (j == 0) return 0;
    const uint64_t sampled = static_cast<uint64_t>(j - 1) << sampleShift;
    if (samples[j - 1] == mer) return sampled;
    const uint64_t hi = j < samples.size() ? static_cast<uint64_t>(j) << sampleShift : noEntries;
    return LowerBound(mer, sampled + 1, hi);
}

template <class Entry> bool BasicMappedCountTable<Entry>::Find(Mer mer, Entry& entry) const {
    const uint64_t at = SampledLowerBound(mer);
    const bool present = at != noEntries && MerAt(at) == mer;
    CheckIntact();
    if (!present) return false;
    entry = EntryAt(at);
    return true;
}

template <class Entry> void BasicMappedCountTable<Entry>::CheckIntact() const {
    if (guard && guard->Shrunk())
        throw CommonCode::VarnokError(fileName + ": count table truncated while it was read (another program "
                                                 "changed the file)");
}

template <class Entry>
void BasicMappedCountTable<Entry>::FindBatch(const Mer* mers, size_t noMers, Entry* found,
                                             BatchScratch& scratch) const {
    std::vector<BatchQuery>& queries = scratch.queries;
    queries.resize(noMers);
    for (size_t i = 0; i < noMers; ++i)
        queries[i] = {mers[i], i};
    if constexpr (Traits::merBits == 128)
        SortLongQueries(queries, scratch.spare);
    else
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
            found[query.index] = Traits::Make(query.mer, 0, 0);
    }
    CheckIntact();
}

template class BasicMappedCountTable<CountTableEntry>;
template class BasicMappedCountTable<LongCountTableEntry>;

} // namespace Varnok
