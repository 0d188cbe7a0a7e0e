#include "driver/RunPhases.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "driver/CommandLine.h"
#include "driver/CountingThread.h"
#include "driver/Program.h"
#include "driver/StatisticsFile.h"
#include "platform/AbortState.h"
#include "platform/AtomicOutput.h"
#include "platform/InterruptCleanup.h"
#include "platform/MemoryRelease.h"
#include "platform/TempDirectory.h"
#include "platform/VarnokError.h"
#include "platform/WorkerThreads.h"
#include "seqio/BufferedReader.h"
#include "seqio/FdTextReader.h"
#include "seqio/SeqFiles.h"

namespace Varnok {

namespace {

void PrintLine(const std::string& line) {
    std::cout << line << std::endl;
}

// Runs the progress monitor from construction until Stop (or destruction, on a failed run).
class MonitorThread {
public:
    MonitorThread() {
        Program::stopMonitor.store(false, std::memory_order_relaxed);
        thread = std::thread(Program::RateReporter);
    }
    ~MonitorThread() { Stop(); }
    void Stop() { Program::StopMonitorThread(thread); }

private:
    std::thread thread;
};

// Program::merTable borrows the run's tables for as long as they live.
struct TablesInUse {
    explicit TablesInUse(MerCollections::MerTables* tables) { Program::merTable = tables; }
    ~TablesInUse() { Program::merTable = nullptr; }
};

void WriteText(CommonCode::BinaryWriter& writer, const std::string& text) {
    writer.Write(text.data(), text.size());
}

} // namespace

void RunPhases::CheckDirectoryWritable(const std::string& fileName) {
    const std::string parent = std::filesystem::path(fileName).parent_path().string();
    const std::string dir = parent.empty() ? std::string(".") : parent;
    std::string probe = dir + "/.varnok-probe.XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw CommonCode::VarnokError(dir + ": cannot write output files there: " + std::strerror(errno));
    ::close(fd);
    ::unlink(name.data());
}

std::vector<int32_t> RunPhases::InputFormats(const RunSettings& settings, bool formatGiven) {
    std::vector<int32_t> formats;
    for (const std::string& readsFN : settings.readsFNs) {
        if (formatGiven) {
            int fd = ::open(readsFN.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) throw CommonCode::VarnokError(readsFN + ": cannot open: " + std::strerror(errno));
            ::close(fd);
            formats.push_back(settings.fileFormat);
            continue;
        }
        int32_t format = CommonCode::SeqFiles::DetermineFileFormat(readsFN);
        // Empty means no character once decompressed: a gzip file of an empty text is not empty on disk.
        if (format == CommonCode::SeqFiles::formatUnknown && CommonCode::FdTextReader(readsFN).Peek() >= 0)
            PrintLine(readsFN + ": neither FASTA ('>') nor FASTQ ('@'); skipped");
        formats.push_back(format);
    }
    return formats;
}

void RunPhases::Run(const RunSettings& settings, bool formatGiven) {
    using CommonCode::AbortState;
    const std::string cbtFN = CommandLine::TableFN(settings);
    const std::string statsFN = CommandLine::StatsFN(settings);

    // Every check before anything costly starts, so that a stop leaves no worker running and an
    // unwritable output is found before hours of counting, not after.
    CheckDirectoryWritable(cbtFN);
    if (settings.textWanted) CheckDirectoryWritable(settings.textFN);
    if (settings.histoWanted) CheckDirectoryWritable(settings.histoFN);
    const std::vector<int32_t> formats = InputFormats(settings, formatGiven);

    // Before the first thread: signals go to the watcher from here on.
    CommonCode::InterruptCleanup interruptCleanup;
    CommonCode::TempDirectory tempDirectory(settings.tempDir);

    Program::merSize.store(settings.merSize, std::memory_order_relaxed);
    auto merTable = std::make_unique<MerCollections::MerTables>(
        settings.dictionarySize, settings.merSize, tempDirectory.Path(), settings.noThreads,
        settings.flushSingletons, settings.inexactCount, settings.canonical);
    TablesInUse tablesInUse(merTable.get());
    MonitorThread monitor;

    Stopwatch countingTimer, sortingTimer, writingTimer, totalTimer;
    countingTimer.Start();
    totalTimer.Start();

    const int32_t noOfFiles = static_cast<int32_t>(settings.readsFNs.size());
    for (int32_t fileNo = 1; fileNo <= noOfFiles; ++fileNo) {
        const std::string& readsFN = settings.readsFNs[fileNo - 1];
        const int32_t format = formats[fileNo - 1];
        if (format != CommonCode::SeqFiles::formatUnknown) {
            PrintLine("Counting " + readsFN);
            CommonCode::BufferedReader readsFile(format, readsFN);
            CommonCode::WorkerThreads::RunAll(settings.noThreads, [&](int32_t threadNo) {
                CountingThread::Run(CountingThreadParams{&readsFile, threadNo, settings.merSize});
            });
            readsFile.Close();
            AbortState::RethrowIfAborted();
        }
        if (FlushAfterFile(fileNo, noOfFiles)) {
            MerCollections::MerTables::FlushLowRepMers(*merTable, fileNo);
            AbortState::RethrowIfAborted();
            CommonCode::ReleaseFreedMemory();
        }
    }
    countingTimer.Stop();

    sortingTimer.Start();
    merTable->SortTables(settings.noThreads);
    merTable->Stabilise();
    AbortState::RethrowIfAborted();
    CommonCode::ReleaseFreedMemory();
    sortingTimer.Stop();

    writingTimer.Start();
    CommonCode::AtomicOutput cbtFile(cbtFN);
    cbtFile.Writer().WriteInt32(settings.merSize);
    std::vector<MerCollections::SingletonCollection*> singletons(merTable->noSingletonPartitions);
    for (int32_t s = 0; s < merTable->noSingletonPartitions; ++s)
        singletons[s] = merTable->singletonFilters[s].load(std::memory_order_relaxed);
    Program::MergeAndWrite(settings.noThreads, cbtFile.Writer(), settings.minCount, merTable->repeatedMers,
                           merTable->overflowMers, singletons, merTable->singletonsWaitingFlush,
                           merTable->flushedSingletonFNs, merTable->firstFlushedSingletonMer,
                           merTable->lastFlushedSingletonMer, merTable->flushedSingletonsCount,
                           merTable->flushedLowRepsFNs, merTable->firstFlushedLowRepsMer,
                           merTable->lastFlushedLowRepsMer, merTable->flushedLowRepsCount);
    AbortState::RethrowIfAborted();
    writingTimer.Stop();
    cbtFile.Close();
    monitor.Stop();

    // The exports read the finished table under its temporary name; all outputs are renamed into place
    // together at the end, so a run that fails anywhere leaves every earlier output as it was.
    std::unique_ptr<CommonCode::AtomicOutput> textFile;
    if (settings.textWanted) {
        PrintLine("Writing the text export to " + settings.textFN);
        textFile = std::make_unique<CommonCode::AtomicOutput>(settings.textFN);
        CommonCode::BinaryReader cbtReader(cbtFile.TempFN());
        Program::WriteExpandedMers(cbtReader, textFile->Writer(), settings.wantedTextFormat);
        textFile->Close();
        cbtReader.Close();
    }

    PrintLine("Writing the statistics to " + statsFN);
    const StatisticsFile::HistogramRows rows =
        StatisticsFile::Rows(Program::countOneMers, Program::countHistogram);
    std::unique_ptr<CommonCode::AtomicOutput> histoFile;
    if (settings.histoWanted) {
        histoFile = std::make_unique<CommonCode::AtomicOutput>(settings.histoFN);
        WriteText(histoFile->Writer(), StatisticsFile::HistogramText(rows));
        histoFile->Close();
    }
    StatisticsFile::Timings timings;
    timings.counting = countingTimer.ElapsedSeconds();
    timings.writing = writingTimer.ElapsedSeconds();
    timings.sorting = sortingTimer.ElapsedSeconds();
    timings.fillBuffer = Program::fillBufferTimer.ElapsedSeconds();
    timings.mergeSorting = std::chrono::duration<double>(Program::sortingTime).count();
    timings.mergeWriting = std::chrono::duration<double>(Program::writingTime).count();
    CommonCode::AtomicOutput statsFile(statsFN);
    WriteText(statsFile.Writer(), StatisticsFile::Text(settings.commandLine, timings));
    statsFile.Close();

    CommonCode::AtomicOutput::CommitAll({&cbtFile, textFile.get(), histoFile.get(), &statsFile});
    totalTimer.Stop();

    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f", totalTimer.ElapsedSeconds());
    PrintLine(std::string("Total time: ") + seconds + " s");
}

} // namespace Varnok
