#include "driver/RunPhases.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "driver/CommandLine.h"
#include "driver/Console.h"
#include "driver/RunSummary.h"
#include "driver/StatisticsFile.h"
#include "platform/AtomicOutput.h"
#include "platform/CommitManifest.h"
#include "platform/CreatedDirectories.h"
#include "platform/DirectoryProbe.h"
#include "platform/InterruptCleanup.h"
#include "platform/OutputLock.h"
#include "platform/SharedDirectoryRule.h"
#include "platform/Stopwatch.h"
#include "platform/TempDirectory.h"
#include "platform/VarnokError.h"
#include "seqio/Compression.h"
#include "seqio/FdFile.h"
#include "seqio/FdTextReader.h"
#include "seqio/InputKind.h"
#include "seqio/SeqFiles.h"
#include "table/CompactTableReader.h"
#include "table/CompactTableWriter.h"
#include "table/CountTableReader.h"
#include "table/CountTableWriter.h"
#include "table/HistogramText.h"
#include "table/TextExport.h"
#include "varnok/Counter.h"

namespace Varnok {

namespace {

void WriteText(CommonCode::BinaryWriter& writer, const std::string& text) {
    writer.Write(text.data(), text.size());
}

// Runs write, which writes output and closes it; false when it stopped because output is streamed to a pipe
// whose reader has gone (varnok ... -text /dev/stdout | head -1). That is no failure, as for any program
// of a pipeline, and ends only that output: the table, the statistics and the other outputs are still
// made. Any other error is thrown on.
template <class Write> bool StopsAtALeftReader(CommonCode::AtomicOutput& output, Write&& write) {
    try {
        write();
        return true;
    } catch (const CommonCode::VarnokError&) {
        if (!output.Streamed() || !output.Writer().ReaderGone()) throw;
        return false;
    }
}

// True when fileName is a stream target that is this process's standard output (/dev/stdout, or the pipe
// or terminal it is).
bool IsStandardOutput(const std::string& fileName) {
    struct stat target {};
    struct stat out {};
    return CommonCode::AtomicOutput::IsStreamTarget(fileName) && ::stat(fileName.c_str(), &target) == 0 &&
           ::fstat(STDOUT_FILENO, &out) == 0 && target.st_dev == out.st_dev && target.st_ino == out.st_ino;
}

// Why a file of neither format is passed over: a compressed kind that is not read is named, so that the
// user knows to decompress it; otherwise what its text begins with.
std::string UnknownFormatCause(const std::string& readsFN, CommonCode::FdTextReader& reads) {
    const std::string_view kind = CommonCode::Compression::UnreadKindOfFile(readsFN);
    if (!kind.empty()) return std::string(kind) + " data: not supported; decompress it first";
    return CommonCode::SeqFiles::WhyNotReads(reads) + ", neither FASTA ('>') nor FASTQ ('@')";
}

} // namespace

bool RunPhases::ConsoleOnStandardError(const RunSettings& settings) {
    return (settings.textWanted && IsStandardOutput(settings.textFN)) ||
           (settings.histoWanted && IsStandardOutput(settings.histoFN));
}

void RunPhases::HandleAbandonedTempDirs(const std::string& tempDir, bool clean, std::ostream& err) {
    using Removal = CommonCode::TempDirectory::Removal;
    for (const auto& dir : CommonCode::TempDirectory::FindAbandoned(tempDir)) {
        const std::string what = "temporary directory of an earlier run that was killed (process " +
                                 dir.ownerPid + "), " + RunSummary::SizeText(dir.bytes);
        if (!clean) {
            err << dir.path << ": " << what << "; -tmp-clean removes it" << std::endl;
            continue;
        }
        // One that another run cleaning up at the same time has taken is its to report.
        const Removal removal = CommonCode::TempDirectory::RemoveAbandoned(dir.path);
        if (removal == Removal::removed)
            err << dir.path << ": removed the " << what << std::endl;
        else if (removal == Removal::failed)
            err << dir.path << ": could not remove the " << what << std::endl;
    }
}

void RunPhases::HandleInterruptedCommit(const std::string& manifestFN, std::ostream& err) {
    const CommonCode::CommitManifest::Recovery recovery = CommonCode::CommitManifest::Recover(manifestFN);
    if (!recovery.found || (recovery.renamed.empty() && recovery.problem.empty())) return;
    err << manifestFN << ": an earlier run was killed while putting its outputs in place; ";
    if (!recovery.problem.empty()) {
        err << recovery.problem << std::endl;
        return;
    }
    err << "finished its renames, so its outputs are in place together (";
    for (size_t i = 0; i < recovery.renamed.size(); ++i)
        err << (i == 0 ? "" : ", ") << recovery.renamed[i];
    err << ")" << std::endl;
}

void RunPhases::HandleStaleTemporaries(const std::vector<std::string>& finalFNs, bool clean,
                                       std::ostream& err) {
    CommonCode::AtomicOutput::ReportStaleTemporaries(finalFNs, clean, "-tmp-clean", err);
}

void RunPhases::CheckDirectoryWritable(const std::string& fileName) {
    const std::string parent = std::filesystem::path(fileName).parent_path().string();
    CommonCode::DirectoryProbe::CheckWritable(parent.empty() ? std::string(".") : parent, "output files");
}

std::vector<ReadFormat> RunPhases::InputFormats(const RunSettings& settings, bool formatGiven) {
    // ReadFormat has the readers' values: a reader's format converts as it is.
    const auto asRead = [](CommonCode::ReadFormat format) { return static_cast<ReadFormat>(format); };
    const auto forReaders = [](ReadFormat format) { return static_cast<CommonCode::ReadFormat>(format); };
    std::vector<ReadFormat> formats;
    bool anyToRead = false;
    for (const std::string& readsFN : settings.readsFNs) {
        if (CommonCode::FdFile::IsStream(readsFN)) {
            // Opening a FIFO waits for its writer, and what is read of a stream is gone: its reader settles
            // the format when the count reaches it.
            formats.push_back(formatGiven ? settings.fileFormat : ReadFormat::fromStart);
            anyToRead = true;
            continue;
        }
        CommonCode::FdTextReader reads(readsFN);
        if (formatGiven) {
            formats.push_back(
                asRead(CommonCode::SeqFiles::SettleFormat(reads, forReaders(settings.fileFormat))));
            anyToRead = anyToRead || reads.Peek() >= 0;
            continue;
        }
        // Empty means no character once decompressed: a gzip file of an empty text is not empty on disk.
        const CommonCode::ReadFormat format = CommonCode::InputKind::FormatOf(reads.Peek());
        if (format == CommonCode::ReadFormat::unknown && reads.Peek() >= 0)
            std::cerr << readsFN << ": " << UnknownFormatCause(readsFN, reads) << "; skipped" << std::endl;
        anyToRead = anyToRead || format != CommonCode::ReadFormat::unknown;
        formats.push_back(asRead(format));
    }
    if (!anyToRead) throw CommonCode::VarnokError(NoReadsMessage(settings));
    return formats;
}

std::string RunPhases::SettingsLine(const RunSettings& settings) {
    std::string line = "Settings: k " + std::to_string(settings.count.merSize) +
                       (settings.count.canonical ? ", canonical" : ", non-canonical") + ", minimum count ";
    // -inexact leaves out the k-mers seen once: the table is that of -min 2 at least.
    if (settings.count.dropSingletons && settings.count.minCount < 2)
        line += "2 (-inexact)";
    else
        line += std::to_string(settings.count.minCount);
    line += ", " + std::to_string(settings.count.noThreads) +
            (settings.count.noThreads == 1 ? " thread" : " threads");
    if (settings.everyCore) line += " (every core)";
    line += ", memory budget " + RunSummary::MemoryText(settings.count.memoryBudget);
    line += settings.count.mayUseDisk ? ", temporary directory " + settings.count.tempDir
                                      : std::string(", no temporary files (-noflush)");
    return line;
}

std::string RunPhases::BudgetMessage(const RunSettings& settings,
                                     const CommonCode::BudgetTooSmallError& error) {
    const std::string give = ": give -mem " + std::to_string((error.neededBytes >> 20) + 1) + "M or more";
    if (error.reason == CommonCode::BudgetTooSmallError::Reason::withoutDisk)
        return "the memory budget of " +
               std::to_string((settings.count.memoryBudget + (int64_t{1} << 20) - 1) >> 20) +
               " MiB is too small to count without temporary files (-noflush)" + give +
               ", or leave -noflush out";
    if (error.reason == CommonCode::BudgetTooSmallError::Reason::codecWindow ||
        error.reason == CommonCode::BudgetTooSmallError::Reason::longRecord)
        return error.what() + give;
    return "memory budget " + std::to_string(settings.count.memoryBudget >> 20) + " MiB is too small for " +
           std::to_string(settings.count.noThreads) +
           (settings.count.noThreads == 1 ? " thread" : " threads") + give + ", or fewer threads";
}

std::string RunPhases::NoReadsMessage(const RunSettings& settings) {
    const size_t noFiles = settings.readsFNs.size();
    return noFiles == 1
               ? "no reads to count: " + settings.readsFNs.front() + " holds no FASTA or FASTQ record"
               : "no reads to count: none of the " + std::to_string(noFiles) +
                     " read files holds a FASTA or FASTQ record";
}

void RunPhases::Run(const RunSettings& settings, bool formatGiven, Console& console,
                    const std::function<void(size_t)>& afterRename) {
    const std::string cbtFN = CommandLine::TableFN(settings);
    const std::string statsFN = CommandLine::StatsFN(settings);
    CommonCode::Stopwatch totalTimer;
    totalTimer.Start();

    // Before the first thread: signals go to the watcher from here on.
    CommonCode::InterruptCleanup interruptCleanup;
    // A run that fails removes the directories it made, so it is made here rather than by the command line.
    const std::string outputDir = std::filesystem::path(settings.cbtFN).parent_path().string();
    CommonCode::CreatedDirectories outputDirs(outputDir.empty() ? std::string(".") : outputDir);

    // Every check before anything costly starts, so that a stop leaves no worker running and an
    // unwritable output is found before hours of counting, not after.
    CheckDirectoryWritable(cbtFN);
    for (const std::string& outputFN : {cbtFN, statsFN, settings.textWanted ? settings.textFN : std::string(),
                                        settings.histoWanted ? settings.histoFN : std::string()})
        if (!outputFN.empty()) CommonCode::SharedDirectoryRule::CheckOutputName(outputFN);
    const auto staged = [](const std::string& fileName) {
        return !CommonCode::AtomicOutput::IsStreamTarget(fileName);
    };
    if (settings.textWanted && staged(settings.textFN)) CheckDirectoryWritable(settings.textFN);
    if (settings.histoWanted && staged(settings.histoFN)) CheckDirectoryWritable(settings.histoFN);
    const std::vector<ReadFormat> formats = InputFormats(settings, formatGiven);
    // Held until every output is in place: a second run into the same output base stops here, at once.
    CommonCode::OutputLock outputLock(settings.cbtFN + lockSuffix);
    // Before the stale temporaries are judged: the staged files of a killed commit are still to be renamed.
    HandleInterruptedCommit(settings.cbtFN + commitSuffix, std::cerr);
    HandleAbandonedTempDirs(settings.count.tempDir, settings.cleanTempDir, std::cerr);
    // The record of the outputs is staged too (with no lock of its own: the output lock, held here, keeps
    // every other run into these outputs away).
    std::vector<std::string> stagedOutputs = {cbtFN, statsFN, settings.cbtFN + commitSuffix};
    if (settings.textWanted && staged(settings.textFN)) stagedOutputs.push_back(settings.textFN);
    if (settings.histoWanted && staged(settings.histoFN)) stagedOutputs.push_back(settings.histoFN);
    HandleStaleTemporaries(stagedOutputs, settings.cleanTempDir, std::cerr);

    std::vector<InputFile> files;
    for (size_t f = 0; f < settings.readsFNs.size(); ++f)
        files.push_back({settings.readsFNs[f], formats[f]});

    // A console that cannot be written to (a full disk, a closed descriptor) stops the run before the
    // count, rather than hours later with the log of it lost.
    console.Line(SettingsLine(settings));
    if (const std::string failure = console.WriteFailure(); !failure.empty())
        throw CommonCode::VarnokError(failure);

    CommonCode::AtomicOutput cbtFile(cbtFN);
    CountResult result;
    {
        // The header first; the entries follow as the run hands them over (a compact table's index and
        // trailer after the last).
        std::unique_ptr<CountTableWriter> cbtTable;
        std::unique_ptr<CompactTableWriter> compactTable;
        if (settings.compactTable)
            compactTable = std::make_unique<CompactTableWriter>(cbtFile.Writer(), settings.count.merSize);
        else
            cbtTable = std::make_unique<CountTableWriter>(cbtFile.Writer(), settings.count.merSize);
        try {
            result = Count(settings.count, files,
                           compactTable ? static_cast<CountSink&>(*compactTable) : *cbtTable, &console);
        } catch (const CommonCode::BudgetTooSmallError& error) {
            throw CommonCode::VarnokError(BudgetMessage(settings, error));
        }
        if (compactTable) compactTable->Finish();
    }
    // An empty table from no reads at all is a mistake in the input, not a count.
    if (result.totals.reads == 0) throw CommonCode::VarnokError(NoReadsMessage(settings));
    cbtFile.Close();
    if (result.totals.cappedMers > 0)
        console.Warning("warning: " + StatisticsFile::CappedLine(result.totals.cappedMers));

    // The exports read the finished table under its temporary name; all outputs are renamed into place
    // together at the end, so a run that fails anywhere leaves every earlier output as it was.
    std::unique_ptr<CommonCode::AtomicOutput> textFile;
    if (settings.textWanted) {
        console.Line("Writing the text export to " + settings.textFN);
        textFile = std::make_unique<CommonCode::AtomicOutput>(settings.textFN,
                                                              CommonCode::AtomicOutput::Streaming::allowed);
        const bool finished = StopsAtALeftReader(*textFile, [&] {
            if (settings.compactTable) {
                CompactTableReader compactReader(cbtFile.TempFN());
                TextExport::WriteExpandedMers(compactReader, textFile->Writer(), settings.wantedTextFormat);
            } else {
                CountTableReader cbtReader(cbtFile.TempFN(), {.ignorePartialEntry = true});
                TextExport::WriteExpandedMers(cbtReader, textFile->Writer(), settings.wantedTextFormat);
            }
            textFile->Close();
        });
        if (!finished) console.Line("The text export's reader has gone: the export stopped there");
    }

    console.Line("Writing the statistics to " + statsFN);
    std::unique_ptr<CommonCode::AtomicOutput> histoFile;
    if (settings.histoWanted) {
        histoFile = std::make_unique<CommonCode::AtomicOutput>(settings.histoFN,
                                                               CommonCode::AtomicOutput::Streaming::allowed);
        const bool finished = StopsAtALeftReader(*histoFile, [&] {
            WriteText(histoFile->Writer(), HistogramText::Text(result.histogram));
            histoFile->Close();
        });
        if (!finished) console.Line("The histogram's reader has gone: the histogram stopped there");
    }
    CommonCode::AtomicOutput statsFile(statsFN);
    WriteText(statsFile.Writer(), StatisticsFile::Text(settings.commandLine, result));
    statsFile.Close();

    CommonCode::AtomicOutput::CommitAll({&cbtFile, textFile.get(), histoFile.get(), &statsFile},
                                        settings.cbtFN + commitSuffix, afterRename);
    outputDirs.Keep();
    totalTimer.Stop();

    std::error_code sizeUnknown;
    const uintmax_t tableBytes = std::filesystem::file_size(cbtFN, sizeUnknown);
    const RunSummary::Figures figures{
        .result = result,
        .minCount =
            settings.count.dropSingletons ? std::max(settings.count.minCount, 2) : settings.count.minCount,
        .tableFN = cbtFN,
        .tableBytes = sizeUnknown ? 0 : static_cast<uint64_t>(tableBytes),
        .peakBytes = RunSummary::PeakResidentBytes(),
        .seconds = totalTimer.ElapsedSeconds(),
    };
    for (const std::string& line : RunSummary::Lines(figures))
        console.Line(line);
}

} // namespace Varnok
