#include "table/CompactTableReader.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/VarnokError.h"

namespace Varnok {

namespace {

using CommonCode::LongMer;
using CommonCode::VarnokError;

// What a read of the file takes beyond the block it needs: much for sequential reads, a little for lookups,
// whose batches come in ascending order and so mostly find their next block already read.
constexpr uint64_t readAheadBytes = 4 << 20;
constexpr uint64_t lookupReadBytes = 64 << 10;

} // namespace

CompactTableReader::CompactTableReader(const std::string& fileName, CountTableReadOptions options)
    : file(fileName), options(options) {
    const uint64_t size = file.Size();
    CompactTableHeader header{};
    CompactTableTrailer trailer{};
    if (size < sizeof header + sizeof trailer || !file.ReadExactAt(&header, sizeof header, 0) ||
        !file.ReadExactAt(&trailer, sizeof trailer, size - sizeof trailer))
        throw VarnokError(fileName + ": compact table is shorter than its header and trailer (truncated?)");
    if (std::memcmp(header.magic, compactHeaderMagic, sizeof header.magic) != 0)
        throw VarnokError(fileName + ": not a compact table (its first bytes are not VNKZ)");
    if (header.version != compactTableVersion || header.reserved != 0)
        throw VarnokError(fileName + ": compact table of version " + std::to_string(header.version) +
                          "; this program reads version " + std::to_string(compactTableVersion));
    merSize = header.merSize;
    if (merSize < CommonCode::minMerSize || merSize > CommonCode::maxMerSize)
        throw VarnokError(fileName + ": compact table header holds k-mer length " + std::to_string(merSize) +
                          ", not " + CommonCode::MerSizeRangeText());
    blockEntries = header.blockEntries;
    if (blockEntries == 0 || blockEntries > compactMaxBlockEntries)
        throw VarnokError(fileName + ": compact table header holds " + std::to_string(blockEntries) +
                          " entries a block, not 1.." + std::to_string(compactMaxBlockEntries));
    longEntries = HoldsLongEntries(merSize);
    if (std::memcmp(trailer.magic, compactTrailerMagic, sizeof trailer.magic) != 0 || trailer.reserved != 0)
        throw VarnokError(fileName + ": compact table has no intact trailer at its end (truncated?)");
    if (trailer.trailerChecksum != CompactTrailerChecksum(header, trailer))
        throw VarnokError(fileName + ": compact table header or trailer checksum wrong");
    noEntries = trailer.noEntries;
    indexOffset = trailer.indexOffset;
    const uint64_t noBlocks = (noEntries + blockEntries - 1) / blockEntries;
    const size_t recordSize = CompactIndexRecordSize(merSize);
    const uint64_t indexEnd = size - sizeof trailer;
    if (indexOffset < sizeof header || indexOffset > indexEnd || (indexEnd - indexOffset) / recordSize != noBlocks ||
        (indexEnd - indexOffset) % recordSize != 0)
        throw VarnokError(fileName + ": compact table index does not fit its " + std::to_string(noEntries) +
                          " entries between the blocks and the trailer");
    std::vector<uint8_t> index(indexEnd - indexOffset);
    if (!file.ReadExactAt(index.data(), index.size(), indexOffset))
        throw VarnokError(fileName + ": compact table became shorter while it was read");
    if (CompactChecksum(index.data(), index.size()) != trailer.indexChecksum)
        throw VarnokError(fileName + ": compact table index checksum wrong");
    offsets.resize(noBlocks);
    firstMers.resize(noBlocks);
    const size_t smallestBlock = compactBlockHeaderSize + compactPayloadHeaderSize + CompactMerBytes(merSize);
    for (uint64_t b = 0; b < noBlocks; ++b) {
        std::memcpy(&offsets[b], index.data() + b * recordSize, sizeof(uint64_t));
        firstMers[b] = CompactFirstMer(index.data() + b * recordSize + 8, merSize);
        const uint64_t least = b == 0 ? sizeof header : offsets[b - 1] + smallestBlock;
        if ((b == 0 && offsets[b] != sizeof header) || offsets[b] < least ||
            offsets[b] > indexOffset - smallestBlock)
            throw BlockError(b, "the index points outside the file's blocks (offset " + std::to_string(offsets[b]) + ")");
        if (b > 0 && firstMers[b] <= firstMers[b - 1])
            throw BlockError(b, "the index's first k-mers do not ascend");
    }
    if (noBlocks == 0 && indexOffset != sizeof header)
        throw VarnokError(fileName + ": compact table of no entries holds blocks");
    readEnd = noEntries;
    (longEntries ? longCache.resize(blockEntries) : cache.resize(blockEntries));
}

VarnokError CompactTableReader::BlockError(uint64_t block, const std::string& cause) const {
    return VarnokError(FileName() + ": compact table block " + std::to_string(block) + ": " + cause);
}

template <class Entry> const Entry* CompactTableReader::Cached() const {
    if constexpr (std::is_same_v<Entry, CountTableEntry>)
        return cache.data();
    else
        return longCache.data();
}

void CompactTableReader::LoadBlock(uint64_t block, bool sequential) const {
    if (cachedBlock == static_cast<int64_t>(block)) return;
    const uint64_t start = offsets[block];
    const uint64_t end = block + 1 < offsets.size() ? offsets[block + 1] : indexOffset;
    if (start < windowStart || end > windowStart + windowLength) {
        windowStart = start;
        windowLength =
            std::max(end - start, std::min(sequential ? readAheadBytes : lookupReadBytes, indexOffset - start));
        window.assign(windowLength + compactReadSlack, 0);
        if (!file.ReadExactAt(window.data(), windowLength, windowStart))
            throw VarnokError(FileName() + ": compact table became shorter while it was read");
    }
    const uint8_t* bytes = window.data() + (start - windowStart);
    uint32_t blockHeader[2];
    std::memcpy(blockHeader, bytes, sizeof blockHeader);
    const uint64_t payloadBytes = end - start - compactBlockHeaderSize;
    if (blockHeader[0] != payloadBytes)
        throw BlockError(block, "its size " + std::to_string(blockHeader[0]) + " differs from the index's " +
                                    std::to_string(payloadBytes));
    const uint8_t* payload = bytes + compactBlockHeaderSize;
    if (CompactChecksum(payload, payloadBytes) != blockHeader[1]) throw BlockError(block, "checksum wrong");
    const size_t count = static_cast<size_t>(std::min<uint64_t>(blockEntries, noEntries - block * blockEntries));
    cachedBlock = -1;
    const char* fault = longEntries ? DecodeCompactBlock(payload, payloadBytes, count, merSize, longCache.data())
                                    : DecodeCompactBlock(payload, payloadBytes, count, merSize, cache.data());
    if (fault != nullptr) throw BlockError(block, fault);
    const LongMer first = longEntries ? CompactMerOf(longCache[0], merSize) : CompactMerOf(cache[0], merSize);
    if (first != firstMers[block]) throw BlockError(block, "its first k-mer differs from the index's");
    cachedBlock = static_cast<int64_t>(block);
}

template <class Entry> size_t CompactTableReader::ReadEntries(Entry* out, size_t max) {
    if ((sizeof(Entry) == longCountTableEntrySize) != longEntries)
        throw VarnokError(FileName() + ": compact table of " + std::to_string(merSize) + "-mers read as " +
                          (longEntries ? "short" : "long") + " entries");
    size_t done = 0;
    while (done < max && noRead < readEnd) {
        const uint64_t block = noRead / blockEntries;
        const bool fresh = cachedBlock != static_cast<int64_t>(block);
        LoadBlock(block, true);
        const uint64_t inBlock = noRead - block * blockEntries;
        const size_t now = static_cast<size_t>(
            std::min<uint64_t>({max - done, blockEntries - inBlock, readEnd - noRead}));
        const Entry* cached = Cached<Entry>() + inBlock;
        if (options.checkOrder && fresh && noRead > readStart && cached[0].Mer() <= lastMer)
            throw OutOfOrderError(FileName(), noRead);
        std::memcpy(out + done, cached, now * sizeof(Entry));
        done += now;
        noRead += now;
        lastMer = cached[now - 1].Mer();
    }
    return done;
}

size_t CompactTableReader::Read(CountTableEntry* out, size_t max) {
    return ReadEntries(out, max);
}
size_t CompactTableReader::Read(LongCountTableEntry* out, size_t max) {
    return ReadEntries(out, max);
}

uint64_t CompactTableReader::MerAt(uint64_t entryNo) const {
    if (longEntries || entryNo >= noEntries)
        throw VarnokError(FileName() + ": compact table entry " + std::to_string(entryNo) + " asked as a short one");
    LoadBlock(entryNo / blockEntries, false);
    return cache[entryNo % blockEntries].mer;
}

LongMer CompactTableReader::LongMerAt(uint64_t entryNo) const {
    if (!longEntries || entryNo >= noEntries)
        throw VarnokError(FileName() + ": compact table entry " + std::to_string(entryNo) + " asked as a long one");
    LoadBlock(entryNo / blockEntries, false);
    return longCache[entryNo % blockEntries].Mer();
}

void CompactTableReader::SelectEntries(uint64_t first, uint64_t end) {
    if (first > end || end > noEntries)
        throw VarnokError(FileName() + ": entries " + std::to_string(first) + " to " + std::to_string(end) +
                          " selected in a table of " + std::to_string(noEntries));
    readStart = noRead = first;
    readEnd = end;
}

LongMer CompactTableReader::CompactOfPacked(LongMer mer) const {
    return longEntries ? mer >> (128 - 2 * merSize) : LongMer(static_cast<uint64_t>(mer) >> (64 - 2 * merSize));
}

int64_t CompactTableReader::BlockOf(LongMer compactMer) const {
    const auto after = std::upper_bound(firstMers.begin(), firstMers.end(), compactMer);
    return static_cast<int64_t>(after - firstMers.begin()) - 1;
}

uint64_t CompactTableReader::LowerBound(LongMer mer) const {
    const LongMer wanted = CompactOfPacked(mer);
    const int64_t block = BlockOf(wanted);
    if (block < 0) return 0;
    LoadBlock(static_cast<uint64_t>(block), false);
    const uint64_t first = static_cast<uint64_t>(block) * blockEntries;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(blockEntries, noEntries - first));
    size_t low = 0, high = count;
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const LongMer at = longEntries ? CompactMerOf(longCache[middle], merSize) : CompactMerOf(cache[middle], merSize);
        if (at < wanted)
            low = middle + 1;
        else
            high = middle;
    }
    return first + low;
}

template <class Entry> bool CompactTableReader::FindEntry(LongMer mer, Entry& entry) const {
    const LongMer wanted = CompactOfPacked(mer);
    const int64_t block = BlockOf(wanted);
    if (block < 0) return false;
    LoadBlock(static_cast<uint64_t>(block), false);
    const uint64_t first = static_cast<uint64_t>(block) * blockEntries;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(blockEntries, noEntries - first));
    const Entry* cached = Cached<Entry>();
    const Entry* found = std::lower_bound(cached, cached + count, mer, [](const Entry& e, LongMer m) {
        return static_cast<LongMer>(e.Mer()) < m;
    });
    if (found == cached + count || static_cast<LongMer>(found->Mer()) != mer) return false;
    entry = *found;
    return true;
}

bool CompactTableReader::Find(uint64_t mer, CountTableEntry& entry) const {
    if (longEntries) throw VarnokError(FileName() + ": compact table of long entries looked up by a short k-mer");
    return FindEntry(mer, entry);
}

bool CompactTableReader::Find(LongMer mer, LongCountTableEntry& entry) const {
    if (!longEntries) throw VarnokError(FileName() + ": compact table of short entries looked up by a long k-mer");
    return FindEntry(mer, entry);
}

} // namespace Varnok
