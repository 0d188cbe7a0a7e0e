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
#include "driver/StatisticsFile.h"
#include "merge/CountTableReader.h"
#include "merge/CountTableWriter.h"
#include "merge/TextExport.h"
#include "platform/AtomicOutput.h"
#include "platform/DirectoryProbe.h"
#include "platform/InterruptCleanup.h"
#include "platform/Stopwatch.h"
#include "platform/VarnokError.h"
#include "seqio/FdTextReader.h"
#include "seqio/SeqFiles.h"
#include "varnok/Counter.h"

namespace Varnok {

namespace {

void PrintLine(const std::string& line) {
    std::cout << line << std::endl;
}

void WriteText(CommonCode::BinaryWriter& writer, const std::string& text) {
    writer.Write(text.data(), text.size());
}

// VARNOK_TEST_START_COUNT, for tests through the binary: each half of a k-mer entering a dictionary
// starts this many occurrences high, so that counts reach the cap of 2,147,483,647 from a small input.
uint32_t PromotedStartFromEnvironment() {
    constexpr const char* name = "VARNOK_TEST_START_COUNT";
    const char* text = std::getenv(name);
    if (text == nullptr) return 0;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || value < 0 || value > 2147483647)
        throw CommonCode::VarnokError(std::string(name) + ": not a count from 0 to 2147483647: " + text);
    return static_cast<uint32_t>(value);
}

// The console of a run: the per-file and progress lines on standard output.
class ConsoleProgress : public ProgressObserver {
public:
    void FileStarted(const std::string& path) override { PrintLine("Counting " + path); }
    void Progress(const std::string& line) override { PrintLine(line); }
    void PassStarted(int32_t passNo, int32_t noOfPasses) override {
        PrintLine("Counting pass " + std::to_string(passNo) + " of " + std::to_string(noOfPasses));
    }
};

} // namespace

void RunPhases::CheckDirectoryWritable(const std::string& fileName) {
    const std::string parent = std::filesystem::path(fileName).parent_path().string();
    CommonCode::DirectoryProbe::CheckWritable(parent.empty() ? std::string(".") : parent, "output files");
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
            std::cerr << readsFN << ": neither FASTA ('>') nor FASTQ ('@'); skipped" << std::endl;
        formats.push_back(format);
    }
    return formats;
}

void RunPhases::Run(const RunSettings& settings, bool formatGiven) {
    const std::string cbtFN = CommandLine::TableFN(settings);
    const std::string statsFN = CommandLine::StatsFN(settings);
    CommonCode::Stopwatch totalTimer;
    totalTimer.Start();

    // Every check before anything costly starts, so that a stop leaves no worker running and an
    // unwritable output is found before hours of counting, not after.
    CheckDirectoryWritable(cbtFN);
    if (settings.textWanted) CheckDirectoryWritable(settings.textFN);
    if (settings.histoWanted) CheckDirectoryWritable(settings.histoFN);
    const std::vector<int32_t> formats = InputFormats(settings, formatGiven);

    // Before the first thread: signals go to the watcher from here on.
    CommonCode::InterruptCleanup interruptCleanup;

    CountOptions options;
    options.merSize = settings.merSize;
    options.dictionarySize = settings.dictionarySize;
    options.memoryBudget = settings.memoryBudget;
    options.noThreads = settings.noThreads;
    options.minCount = settings.minCount;
    options.tempDir = settings.tempDir;
    options.flushSingletons = settings.flushSingletons;
    options.inexactCount = settings.inexactCount;
    options.canonical = settings.canonical;
    options.promotedStart = PromotedStartFromEnvironment();
    std::vector<InputFile> files;
    for (size_t f = 0; f < settings.readsFNs.size(); ++f)
        files.push_back({settings.readsFNs[f], formats[f]});

    CommonCode::AtomicOutput cbtFile(cbtFN);
    ConsoleProgress console;
    CountResult result;
    {
        // The header first; the entries follow as the merge hands them over.
        CountTableWriter cbtTable(cbtFile.Writer(), settings.merSize);
        result = Count(options, files, cbtTable, &console);
    }
    cbtFile.Close();
    if (result.totals.cappedMers > 0)
        std::cerr << "warning: " << StatisticsFile::CappedLine(result.totals.cappedMers) << std::endl;

    // The exports read the finished table under its temporary name; all outputs are renamed into place
    // together at the end, so a run that fails anywhere leaves every earlier output as it was.
    std::unique_ptr<CommonCode::AtomicOutput> textFile;
    if (settings.textWanted) {
        PrintLine("Writing the text export to " + settings.textFN);
        textFile = std::make_unique<CommonCode::AtomicOutput>(settings.textFN);
        CountTableReader cbtReader(cbtFile.TempFN(), {.ignorePartialEntry = true});
        TextExport::WriteExpandedMers(cbtReader, textFile->Writer(), settings.wantedTextFormat);
        textFile->Close();
        cbtReader.Close();
    }

    PrintLine("Writing the statistics to " + statsFN);
    std::unique_ptr<CommonCode::AtomicOutput> histoFile;
    if (settings.histoWanted) {
        histoFile = std::make_unique<CommonCode::AtomicOutput>(settings.histoFN);
        WriteText(histoFile->Writer(), StatisticsFile::HistogramText(result.histogram));
        histoFile->Close();
    }
    CommonCode::AtomicOutput statsFile(statsFN);
    WriteText(statsFile.Writer(), StatisticsFile::Text(settings.commandLine, result));
    statsFile.Close();

    CommonCode::AtomicOutput::CommitAll({&cbtFile, textFile.get(), histoFile.get(), &statsFile});
    totalTimer.Stop();

    PrintLine(StatisticsFile::PassesLine(result));
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f", totalTimer.ElapsedSeconds());
    PrintLine(std::string("Total time: ") + seconds + " s");
}

} // namespace Varnok
