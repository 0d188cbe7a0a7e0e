#include "tools/MappedCountTable.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "kmer/RadixSort.h"
#include "platform/VarnokError.h"
#include "table/CountTableReader.h"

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
    // The queries are spread over the whole k-mer space, few to a stretch of it: one pass on the top bits
    // cuts them into parts of about 32 (at most 4096 parts), which a small batch's parts finish by a
    // comparison sort and a large batch's by passes below that stay within the cache.
    constexpr CommonCode::RadixSortShape shape{11, 32};
    CommonCode::RadixSort(
        queries, scratch.spare, [](const BatchQuery& query) { return query.mer; }, shape);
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
