#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "merge/TextExport.h"
#include "platform/AutoResetEvent.h"
#include "platform/BinaryFile.h"
#include "tables/MerDictionary.h"
#include "tables/MerTables.h"
#include "tables/SingletonCollection.h"

namespace Varnok {

class MerBuffer;
class MerSource;
struct SortingThreadParams;
struct WritingThreadParams;

// A stopwatch on the steady clock, accumulating across Start/Stop pairs.
class Stopwatch {
public:
    void Start() { if (!running) { started = std::chrono::steady_clock::now(); running = true; } }
    void Stop() { if (running) { elapsed += std::chrono::steady_clock::now() - started; running = false; } }
    double ElapsedSeconds() const {
        auto e = elapsed;
        if (running) e += std::chrono::steady_clock::now() - started;
        return std::chrono::duration<double>(e).count();
    }
    std::chrono::steady_clock::duration Elapsed() const {
        auto e = elapsed;
        if (running) e += std::chrono::steady_clock::now() - started;
        return e;
    }
private:
    std::chrono::steady_clock::time_point started{};
    std::chrono::steady_clock::duration elapsed{};
    bool running = false;
};

// The program: its entry point, the run phases, and the state they share. The counters read by the progress
// monitor while they change are atomics (relaxed: each is a single value with one writer at a time).
class Program {
public:
    static int Main(int argc, char** argv);

    // The literal that leads the statistics file's first line and every FASTA header of the text export,
    // and the separator of the command-line echo (also between the two counts of a faPairs header).
    static constexpr const char* headerPrefix = TextExport::headerPrefix;
    static constexpr const char* echoSeparator = TextExport::echoSeparator;

    static inline Stopwatch fillBufferTimer;
    static inline std::chrono::steady_clock::duration sortingTime{};
    static inline std::chrono::steady_clock::duration writingTime{};
    static inline std::atomic<bool> stopMonitor{false};
    static inline std::atomic<bool> writingPhase{false};
    static inline std::atomic<int64_t> progressReads{0};
    static inline std::atomic<int32_t> merSize{0};
    static inline std::mutex statsLock;
    static inline std::atomic<int64_t> totalReads{0}, totalTiledMers{0}, totalNMers{0}, totalValidMers{0};
    static inline std::atomic<int64_t> uniqueMersWritten{0}, totalMersWritten{0}, totalMersDropped{0};
    static inline MerCollections::MerTables* merTable = nullptr; // owned by Main for the run
    // Total count (saturated at 2^31-1) -> number of distinct k-mers with it; total 1 is kept in countOneMers.
    static inline std::unordered_map<int32_t, int64_t> countHistogram = std::unordered_map<int32_t, int64_t>(50000);
    static inline int64_t countOneMers = 0;

    // Resets every static above to its start value (tests run several jobs in one process).
    static void ResetRunState();

    // Progress monitor: one line per monitorInterval while the run counts, sorts and merges.
    static inline std::chrono::milliseconds monitorInterval{60000};
    static inline std::FILE* monitorOutput = stdout;
    static void RateReporter();
    // Stops and joins the monitor at once (it does not finish its wait); it prints nothing afterwards.
    static void StopMonitorThread(std::thread& monitorProgress);

    // Merge and output.
    static void WriteBuffer(CommonCode::BinaryWriter& cbtFile, int32_t minCount, MerBuffer& merBuffer);
    static void MergeAndWrite(int32_t noThreads, CommonCode::BinaryWriter& cbtFile, int32_t minCount,
                              std::vector<std::unique_ptr<MerCollections::MerDictionary>>& repeatedMers,
                              std::vector<std::unique_ptr<MerCollections::MerDictionary>>& overflowMers,
                              std::vector<MerCollections::SingletonCollection*>& singletons,
                              std::vector<std::vector<MerCollections::SingletonCollection*>>& deferredSingletons,
                              std::vector<std::vector<std::string>>& singletonFNs,
                              std::vector<std::vector<uint64_t>>& lowestFlushedMer,
                              std::vector<std::vector<uint64_t>>& highestFlushedMer,
                              std::vector<std::vector<int32_t>>& flushedSingletonsCount,
                              std::vector<std::string>& flushedLowRepsFNs,
                              std::vector<uint64_t>& firstFlushedLowRepsMer,
                              std::vector<uint64_t>& lastFlushedLowRepsMer,
                              std::vector<int32_t>& flushedLowRepsCount);
    // The merge's stages (merge/MergeAndWrite.cpp): claim a free buffer, fill it from the sources, and the
    // bodies of the sorting and writing threads.
    static int32_t GetFreeMerBuffer(CommonCode::AutoResetEvent& freedEWH,
                                    std::vector<std::unique_ptr<MerBuffer>>& merBuffers);
    static bool FillBuffer(std::vector<MerSource*>& openMerSources,
                           std::vector<std::unique_ptr<MerSource>>& allMerSources,
                           int32_t& nextSingletonPartitionNo, MerBuffer& merBuffer, uint64_t& endingMer);
    static void SortingThread(SortingThreadParams& threadParams);
    static void WritingThread(WritingThreadParams& threadParams);
};

} // namespace Varnok
