/*
 * Reads the two files of a k-mer count database and hands out their records in ascending k-mer
 * order. The constructor checks the sizes and header fields that later offsets are computed from,
 * and sizes the bins. The first Read places each bin's cursor with PrefixEntry, loads its first
 * record with Advance and builds a loser tree over the bins' current k-mers. From then on Read
 * emits the winner, advances that bin and calls Replay to find the next. State stays between
 * calls, so successive Reads continue one pass, and damaged order or counts surface as exceptions
 * during that pass.
 */
#include "table/KmcDatabaseReader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kmer/LongMers.h"
#include "kmer/MerWord.h"
#include "platform/VarnokError.h"

namespace Varnok {

namespace {

constexpr uint32_t binnedVersion = 0x200;
// The pre file's fixed end: uint32 version, uint32 header size, "KMCP".
constexpr uint64_t preTrailerBytes = 12;
// The records and prefix entries each bin's cursor holds: with 512 bins about 8 MiB in all.
constexpr size_t bufferRecords = 1024;
constexpr size_t bufferPrefixes = 256;
// The largest p accepted: 4^16 prefix entries a bin is far above what KMC chooses, and keeps 4^p in range.
constexpr uint32_t maxPrefixBases = 16;
// The key of a bin without records left: above every k-mer, whose bits below its k <= 63 bases are zero.
constexpr CommonCode::LongMer exhausted = ~CommonCode::LongMer{0};

// The strict > means a name that is nothing but the suffix does not match, so BaseName cannot
// return an empty string for it.
bool EndsWith(const std::string& name, const std::string& suffix) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

uint32_t LittleEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

} // namespace

// One bin's cursor. Once a record is loaded, mer and count describe it while record already points
// at the one after it. Between calls of Advance, record <= prefixEnd <= end holds. The two buffers
// are windows, given by a first index and a count, that are refilled when the wanted index falls
// outside them.
struct KmcDatabaseReader::Bin {
    uint64_t firstEntry = 0;  // its first prefix table entry
    uint64_t prefix = 0;      // the prefix of the current record
    uint64_t prefixEnd = 0;   // the record index where that prefix's records end
    uint64_t record = 0;      // the next record's index
    uint64_t end = 0;         // the record index where the bin ends
    std::vector<uint8_t> records;
    uint64_t bufferFirst = 0; // the record index of records[0]
    size_t bufferCount = 0;
    std::vector<uint64_t> prefixes;
    uint64_t prefixesFirst = 0; // the prefix of prefixes[0]
    size_t prefixesCount = 0;
    CommonCode::LongMer mer = 0; // the current record's k-mer, left-aligned
    uint32_t count = 0;
    bool any = false;
};

std::string KmcDatabaseReader::BaseName(const std::string& name) {
    for (const char* suffix : {".kmc_pre", ".kmc_suf"})
        if (EndsWith(name, suffix)) return name.substr(0, name.size() - std::strlen(suffix));
    return name;
}

// The checks run from the outside in: magic bytes, trailer, header, prefix table, then the suffix
// file. Each offset or divisor is used only after the values it comes from were found in range.
KmcDatabaseReader::KmcDatabaseReader(const std::string& givenName)
    : name(givenName), preName(BaseName(givenName) + ".kmc_pre"), sufName(BaseName(givenName) + ".kmc_suf"),
      pre(preName, 4096), suf(sufName, 4096) {
    const auto fail = [](const std::string& file, const std::string& cause) {
        return CommonCode::VarnokError(file + ": " + cause);
    };
    const uint64_t preSize = pre.Size();
    char magic[4];
    // The size is tested first, because a shorter file would make the unsigned preSize -
    // preTrailerBytes below wrap around.
    if (preSize < 4 + preTrailerBytes || !pre.ReadExactAt(magic, 4, 0) || std::memcmp(magic, "KMCP", 4) != 0 ||
        !pre.ReadExactAt(magic, 4, preSize - 4) || std::memcmp(magic, "KMCP", 4) != 0)
        throw fail(preName, "not a KMC database prefix file (no KMCP at both ends)");
    uint8_t trailer[8];
    if (!pre.ReadExactAt(trailer, 8, preSize - preTrailerBytes)) throw fail(preName, "cannot read its end");
    version = LittleEndian32(trailer);
    const uint64_t headerBytes = LittleEndian32(trailer + 4);
    if (version != binnedVersion && version != 0 && version != 1)
        throw fail(preName, "KMC database version " + std::to_string(version) +
                                " is not one read here (0 and 1, the sorted layout; 512, the binned one)");
    const bool binned = version == binnedVersion;
    // uint32 fields, uint64 total, the strands byte
    const uint64_t fieldBytes = (binned ? 7 : 6) * 4 + 8 + 1;
    // The size counts back from the version's end, so the version's own 4 bytes are part of it.
    // The upper bound keeps headerOffset at 4 or more, behind the opening magic bytes.
    if (headerBytes < fieldBytes || headerBytes > preSize - 8 - 4)
        throw fail(preName, "header size " + std::to_string(headerBytes) + " does not fit the file");
    const uint64_t headerOffset = preSize - 8 - headerBytes;
    // Holds the larger layout, 7 * 4 + 8 + 1 = 37 bytes; the sorted one takes 33.
    uint8_t header[40];
    if (!pre.ReadExactAt(header, fieldBytes, headerOffset)) throw fail(preName, "cannot read its header");
    uint32_t field[7];
    for (int i = 0; i < (binned ? 7 : 6); ++i) field[i] = LittleEndian32(header + 4 * i);
    const uint32_t k = field[0], mode = field[1];
    counterSize = field[2];
    prefixBases = field[3];
    const uint32_t signatureBases = binned ? field[4] : 0;
    const uint8_t* totalBytes = header + (binned ? 28 : 24);
    std::memcpy(&total, totalBytes, 8);
    canonical = totalBytes[8] == 0;
    if (k < uint32_t(CommonCode::minMerSize) || k > uint32_t(CommonCode::maxMerSize))
        throw fail(preName, "k = " + std::to_string(k) + ": count tables hold k-mers of " +
                                std::to_string(CommonCode::minMerSize) + " to " +
                                std::to_string(CommonCode::maxMerSize) + " bases");
    merSize = int32_t(k);
    if (mode != 0) throw fail(preName, "a database of quality-aware counters (kmc -q), not of counts");
    if (counterSize < 1 || counterSize > 4)
        throw fail(preName, "counter size " + std::to_string(counterSize) + " bytes (1 to 4 are read)");
    // The bases after the prefix must fill whole bytes: k = 31 with a prefix of 7 leaves 24 bases,
    // 6 bytes. The test of prefixBases > k comes first, as the subtraction is unsigned.
    if (prefixBases > k || prefixBases > maxPrefixBases || (k - prefixBases) % 4 != 0)
        throw fail(preName, "prefix length " + std::to_string(prefixBases) + " does not fit k = " +
                                std::to_string(k));
    if (binned && (signatureBases < 1 || signatureBases > 16))
        throw fail(preName, "signature length " + std::to_string(signatureBases) + " out of range");
    // A signature length of 9 gives (262144 + 1) * 4 = 1048580 bytes.
    const uint64_t mapBytes = binned ? ((uint64_t{1} << (2 * signatureBases)) + 1) * 4 : 0;
    if (headerOffset < 4 + mapBytes || (headerOffset - 4 - mapBytes) % 8 != 0)
        throw fail(preName, "prefix table and signature map do not fill the space before the header");
    prefixTableEntries = (headerOffset - 4 - mapBytes) / 8;
    prefixesPerBin = uint64_t{1} << (2 * prefixBases);
    // The binned layout stores one entry past its bins (total); the sorted one does not.
    const uint64_t binEntries = binned ? prefixTableEntries - (prefixTableEntries > 0 ? 1 : 0) : prefixTableEntries;
    // Entries that do not divide evenly would shift the later bins' firstEntry onto wrong entries.
    // The sorted layout must be exactly one bin.
    if (binEntries == 0 || binEntries % prefixesPerBin != 0 || (!binned && binEntries != prefixesPerBin))
        throw fail(preName, std::to_string(prefixTableEntries) + " prefix table entries do not make whole bins of 4^" +
                                std::to_string(prefixBases));
    suffixBytes = (k - prefixBases) / 4;
    recordBytes = suffixBytes + counterSize;

    const uint64_t sufSize = suf.Size();
    if (sufSize < 8 || !suf.ReadExactAt(magic, 4, 0) || std::memcmp(magic, "KMCS", 4) != 0 ||
        !suf.ReadExactAt(magic, 4, sufSize - 4) || std::memcmp(magic, "KMCS", 4) != 0)
        throw fail(sufName, "not a KMC database suffix file (no KMCS at both ends)");
    // Dividing the file's size, rather than multiplying total, cannot overflow on a damaged total.
    // recordBytes is at least 1, since counterSize is.
    if ((sufSize - 8) / recordBytes != total || (sufSize - 8) % recordBytes != 0)
        throw fail(sufName, "holds " + std::to_string(sufSize - 8) + " bytes of records, but the header gives " +
                                std::to_string(total) + " records of " + std::to_string(recordBytes) + " bytes");
    // The bins stay unplaced here; the first Read sets their positions.
    bins.resize(binEntries / prefixesPerBin);
}

KmcDatabaseReader::~KmcDatabaseReader() = default;

std::string KmcDatabaseReader::Kind() const {
    return version == binnedVersion ? "KMC database, binned layout" : "KMC database, sorted layout";
}

// Returns the index of the first record of prefix q in this bin. q may equal prefixesPerBin, which
// gives the bin's end: that entry is the next bin's first one or the stored total. In the sorted
// layout it lies past the table, and total is returned instead.
uint64_t KmcDatabaseReader::PrefixEntry(Bin& bin, uint64_t q) {
    const uint64_t entry = bin.firstEntry + q;
    if (entry >= prefixTableEntries) return total;
    // The window restarts at q, so ascending requests cost one read per bufferPrefixes entries. It
    // may run into the next bin's entries, but not past the table's end.
    if (q < bin.prefixesFirst || q >= bin.prefixesFirst + bin.prefixesCount) {
        bin.prefixes.resize(bufferPrefixes);
        const uint64_t count = std::min<uint64_t>(bufferPrefixes, prefixTableEntries - entry);
        if (!pre.ReadExactAt(bin.prefixes.data(), count * 8, 4 + entry * 8))
            throw CommonCode::VarnokError(preName + ": cannot read the prefix table");
        bin.prefixesFirst = q;
        bin.prefixesCount = count;
    }
    const uint64_t value = bin.prefixes[q - bin.prefixesFirst];
    if (value > total)
        throw CommonCode::VarnokError(preName + ": prefix table entry " + std::to_string(entry) + " (" +
                                      std::to_string(value) + ") is past the " + std::to_string(total) +
                                      " records");
    return value;
}

// Loads the record at bin.record into mer and count, checks it and steps past it. After it has
// returned false it must not be called for that bin again, as prefix would run beyond
// prefixesPerBin; Read ensures this by setting the bin's key to exhausted.
bool KmcDatabaseReader::Advance(Bin& bin) {
    // A loop, because prefixes may have no records. With entries 0, 3, 3, 5, after record 2 prefix
    // 1 ends at 3 too and is skipped, and prefix 2 takes records 3 and 4.
    while (bin.record == bin.prefixEnd) {
        if (++bin.prefix == prefixesPerBin) return false;
        const uint64_t next = PrefixEntry(bin, bin.prefix + 1);
        // Keeping next between the old prefixEnd and bin.end is what guarantees that the record
        // read below belongs to this bin and that at least one is left to buffer.
        if (next < bin.prefixEnd || next > bin.end)
            throw CommonCode::VarnokError(preName + ": prefix table entries do not ascend at entry " +
                                          std::to_string(bin.firstEntry + bin.prefix + 1));
        bin.prefixEnd = next;
    }
    if (bin.record < bin.bufferFirst || bin.record >= bin.bufferFirst + bin.bufferCount) {
        const uint64_t count = std::min<uint64_t>(bufferRecords, bin.end - bin.record);
        bin.records.resize(bufferRecords * recordBytes);
        if (!suf.ReadExactAt(bin.records.data(), count * recordBytes, 4 + bin.record * recordBytes))
            throw CommonCode::VarnokError(sufName + ": cannot read records from " + std::to_string(bin.record));
        bin.bufferFirst = bin.record;
        bin.bufferCount = count;
    }
    const uint8_t* record = bin.records.data() + (bin.record - bin.bufferFirst) * recordBytes;
    // Prefix and suffix bytes together make 2k bits, which are then moved to the top: for k = 31,
    // 62 bits shifted left by 66. Left-aligned values compare in base order.
    CommonCode::LongMer mer = bin.prefix;
    for (size_t i = 0; i < suffixBytes; ++i) mer = mer << 8 | record[i];
    mer <<= 128 - 2 * merSize;
    uint64_t count = 0;
    // Least significant byte first in the file, so the loop goes from the last byte down: 2C 01
    // gives 300.
    for (size_t i = counterSize; i-- > 0;) count = count << 8 | record[suffixBytes + i];
    if (count == 0)
        throw CommonCode::VarnokError(sufName + ": record " + std::to_string(bin.record) + " has a count of 0");
    if (canonical && CommonCode::LongMers::Canonical(mer, merSize) != mer)
        throw CommonCode::VarnokError(sufName + ": record " + std::to_string(bin.record) +
                                      " holds a k-mer greater than its reverse complement in a canonical database");
    // any is needed because mer starts at 0, which is also the k-mer of all A; without it a first
    // record of that k-mer would be refused.
    if (bin.any && mer <= bin.mer)
        throw CommonCode::VarnokError(sufName + ": records out of order at record " + std::to_string(bin.record));
    bin.mer = mer;
    bin.count = uint32_t(std::min<uint64_t>(count, CommonCode::maxCount));
    bin.any = true;
    ++bin.record;
    return true;
}

// Climbs from the leaf to the root, swapping whenever the stored loser has the lesser key. With 8
// leaves, leaf 5 visits nodes 6, 3 and 1. It is right only for the last winner's leaf, since only
// on that path do the nodes hold the best of the other subtrees. With one leaf the loop does not
// run.
void KmcDatabaseReader::Replay(uint32_t leaf) {
    uint32_t best = leaf;
    for (uint32_t node = (leaves + leaf) / 2; node >= 1; node /= 2)
        if (keys[losers[node]] < keys[best]) std::swap(losers[node], best);
    winner = best;
}

// Fills out with up to max entries and returns how many. Fewer than max means that the bins are
// used up, and later calls return 0.
size_t KmcDatabaseReader::Read(ForeignEntry* out, size_t max) {
    if (!started) {
        started = true;
        for (size_t b = 0; b < bins.size(); ++b) {
            Bin& bin = bins[b];
            bin.firstEntry = b * prefixesPerBin;
            bin.prefix = 0;
            bin.record = PrefixEntry(bin, 0);
            // Asked for before entry 1, so that if this moves the prefix window to the bin's end,
            // the next call brings it back to where Advance starts.
            bin.end = PrefixEntry(bin, prefixesPerBin);
            bin.prefixEnd = PrefixEntry(bin, 1);
            if (bin.end < bin.record || bin.prefixEnd < bin.record || bin.prefixEnd > bin.end)
                throw CommonCode::VarnokError(preName + ": prefix table entries do not ascend in bin " +
                                              std::to_string(b));
        }
        // Five bins give 8 leaves. The 3 spare ones keep the exhausted key, so they win only when
        // no bin has a record left, and bins[winner] stays in range.
        leaves = uint32_t(std::bit_ceil(bins.size()));
        keys.assign(leaves, exhausted);
        for (size_t b = 0; b < bins.size(); ++b)
            if (Advance(bins[b])) keys[b] = bins[b].mer;
        // Each node's winner from its children's, bottom up; the node keeps the loser.
        std::vector<uint32_t> winners(2 * size_t{leaves});
        for (uint32_t leaf = 0; leaf < leaves; ++leaf) winners[leaves + leaf] = leaf;
        losers.assign(leaves, 0);
        // Descending order handles both children before their parent. Node 0 is not part of the
        // tree, and with a single leaf winners[1] is that leaf itself.
        for (uint32_t node = leaves; node-- > 1;) {
            const uint32_t left = winners[2 * node], right = winners[2 * node + 1];
            const bool leftWins = !(keys[right] < keys[left]);
            winners[node] = leftWins ? left : right;
            losers[node] = leftWins ? right : left;
        }
        winner = winners[1];
    }
    size_t n = 0;
    while (n < max && keys[winner] != exhausted) {
        Bin& bin = bins[winner];
        // The merge brings equal k-mers out one after the other, so comparing with the last one
        // given out finds a duplicate across bins.
        if (haveLast && bin.mer <= lastMer)
            throw CommonCode::VarnokError(sufName + ": a k-mer occurs twice (in two bins), before record " +
                                          std::to_string(bin.record));
        out[n++] = {bin.mer, bin.count};
        lastMer = bin.mer;
        haveLast = true;
        // The entry was copied out above because Advance overwrites bin.mer. The new key must be
        // in place before Replay compares it.
        keys[winner] = Advance(bin) ? bin.mer : exhausted;
        Replay(winner);
    }
    return n;
}

} // namespace Varnok
