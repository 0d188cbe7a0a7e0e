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
#include "driver/Console.h"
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

void WriteText(CommonCode::BinaryWriter& writer, const std::string& text) {
    writer.Write(text.data(), text.size());
}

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

void RunPhases::Run(const RunSettings& settings, bool formatGiven, Console& console) {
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
    std::vector<InputFile> files;
    for (size_t f = 0; f < settings.readsFNs.size(); ++f)
        files.push_back({settings.readsFNs[f], formats[f]});

    CommonCode::AtomicOutput cbtFile(cbtFN);
    CountResult result;
    {
        // The header first; the entries follow as the merge hands them over.
        CountTableWriter cbtTable(cbtFile.Writer(), settings.merSize);
        result = Count(options, files, cbtTable, console.Quiet() ? nullptr : &console);
    }
    cbtFile.Close();

    // The exports read the finished table under its temporary name; all outputs are renamed into place
    // together at the end, so a run that fails anywhere leaves every earlier output as it was.
    std::unique_ptr<CommonCode::AtomicOutput> textFile;
    if (settings.textWanted) {
        console.Line("Writing the text export to " + settings.textFN);
        textFile = std::make_unique<CommonCode::AtomicOutput>(settings.textFN);
        CountTableReader cbtReader(cbtFile.TempFN(), {.ignorePartialEntry = true});
        TextExport::WriteExpandedMers(cbtReader, textFile->Writer(), settings.wantedTextFormat);
        textFile->Close();
        cbtReader.Close();
    }

    console.Line("Writing the statistics to " + statsFN);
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

    console.Line(StatisticsFile::PassesLine(result));
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f", totalTimer.ElapsedSeconds());
    console.Line(std::string("Total time: ") + seconds + " s");
}

} // namespace Varnok
