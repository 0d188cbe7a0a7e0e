#include "core/BucketWriter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/BucketEntry.h"
#include "core/ChunkWalk.h"
#include "platform/VarnokError.h"

namespace MerCollections {

using Varnok::CountTableEntry;

BucketWriter::BucketWriter(ChunkStore& buckets, const std::vector<int64_t>& entriesPerBucket, int32_t merSize,
                           Varnok::CountSink& sink, CommonCode::AbortState& abort,
                           std::atomic<int32_t>* bucketsWritten)
    : buckets(buckets), entriesPerBucket(entriesPerBucket), countBits(BucketEntry::CountBits(merSize)), sink(sink), abort(abort), bucketsWritten(bucketsWritten), inBlocks(sink.TakesBlocks()) {
    if (!inBlocks) return;
    const auto noBuckets = static_cast<size_t>(buckets.NoStreams());
    firstEntry.assign(noBuckets + 1, 0);
    for (size_t b = 0; b < noBuckets; ++b)
        firstEntry[b + 1] = firstEntry[b] + static_cast<uint64_t>(entriesPerBucket[b]);
    lowestMer.assign(noBuckets, 0);
    highestMer.assign(noBuckets, 0);
    written.assign(noBuckets, 0);
    sink.BeginBlocks(firstEntry[noBuckets]);
}

void BucketWriter::Finish() {
    if (!inBlocks) return;
    bool any = false;
    uint64_t highest = 0;
    for (size_t b = 0; b < written.size(); ++b) {
        if (firstEntry[b + 1] == firstEntry[b]) continue;
        if (!written[b] || (any && lowestMer[b] <= highest))
            throw CommonCode::VarnokError("count table entries out of order at entry " + std::to_string(firstEntry[b]));
        any = true;
        highest = highestMer[b];
    }
    sink.EndBlocks();
}

int32_t BucketWriter::BucketsWritten() const {
    std::lock_guard<std::mutex> guard(lock);
    return nextToWrite;
}

// LSD radix sort on the bytes of the k-mer that differ within the bucket (found from the OR and AND of
// every key), 8 bits a pass; the bucket's common leading bits cost nothing.
void BucketWriter::Sort(std::vector<CountTableEntry>& entries, std::vector<CountTableEntry>& scratch) {
    const size_t n = entries.size();
    if (n < 256) {
        std::sort(entries.begin(), entries.end(),
                  [](const CountTableEntry& a, const CountTableEntry& b) { return a.mer < b.mer; });
        return;
    }
    uint64_t anyBits = 0, allBits = ~uint64_t{0};
    for (const CountTableEntry& e : entries) {
        anyBits |= e.mer;
        allBits &= e.mer;
    }
    const uint64_t varying = anyBits & ~allBits;
    scratch.resize(n);
    CountTableEntry* from = entries.data();
    CountTableEntry* to = scratch.data();
    for (int32_t shift = 0; shift < 64; shift += 8) {
        if (((varying >> shift) & 0xFF) == 0) continue;
        size_t offsets[256] = {};
        for (size_t i = 0; i < n; ++i)
            ++offsets[(from[i].mer >> shift) & 0xFF];
        size_t sum = 0;
        for (size_t& o : offsets) {
            const size_t c = o;
            o = sum;
            sum += c;
        }
        for (size_t i = 0; i < n; ++i)
            to[offsets[(from[i].mer >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != entries.data()) std::memcpy(entries.data(), from, n * sizeof(CountTableEntry));
}

void BucketWriter::Run() {
    std::vector<CountTableEntry> entries, scratch;
    std::vector<uint8_t> readBuffer;
    constexpr size_t block = 4096;
    for (;;) {
        int32_t bucket = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (nextToTake >= buckets.NoStreams() || abort.Aborting()) return;
            bucket = nextToTake++;
        }
        entries.clear();
        entries.resize(static_cast<size_t>(entriesPerBucket[static_cast<size_t>(bucket)]));
        size_t filled = 0;
        const ChunkStore::Contents contents = buckets.Take(bucket);
        WalkChunks(buckets, contents, readBuffer, true, [&](const uint8_t* data, uint32_t used) {
            for (uint32_t at = 0; at < used;) {
                if (filled == entries.size())
                    throw CommonCode::VarnokError("count table bucket " + std::to_string(bucket) + " holds more entries than counted");
                at += BucketEntry::Decode(data + at, countBits, entries[filled++]);
            }
        });
        if (filled != entries.size())
            throw CommonCode::VarnokError("count table bucket " + std::to_string(bucket) + " holds fewer entries than counted");
        Sort(entries, scratch);
        std::unique_lock<std::mutex> guard(lock);
        if (inBlocks) {
            // The bucket's place is known (entries was sized from it): no turn to wait for.
            guard.unlock();
            const auto b = static_cast<size_t>(bucket);
            sink.WriteBlock(firstEntry[b], entries.data(), entries.size());
            if (!entries.empty()) {
                lowestMer[b] = entries.front().mer;
                highestMer[b] = entries.back().mer;
            }
            written[b] = 1;
        } else {
            while (nextToWrite != bucket) {
                if (abort.Aborting()) return;
                turn.wait_for(guard, std::chrono::milliseconds(50));
            }
            guard.unlock();
            for (size_t at = 0; at < entries.size() && !abort.Aborting(); at += block)
                sink.Write(entries.data() + at, std::min(block, entries.size() - at));
        }
        guard.lock();
        // In blocks, the buckets done; in order, also the next one's turn.
        ++nextToWrite;
        if (bucketsWritten) bucketsWritten->store(nextToWrite, std::memory_order_relaxed);
        turn.notify_all();
    }
}

} // namespace MerCollections
