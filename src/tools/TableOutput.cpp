/*
 * Passes a table's entries through a staging buffer into a cbt or compact writer, both built on
 * one atomic output. The name is checked against the mode before the output is made, and Commit
 * flushes what is staged before the rename.
 */
#include "tools/TableOutput.h"

#include "platform/VarnokError.h"
#include "tools/TextDestination.h"

namespace Varnok {

namespace {

std::string OutputName(const std::string& fileName, TableMode mode) {
    if (TableInput::ModeOfName(fileName) != mode)
        throw CommonCode::VarnokError(fileName + ": the output of " + TableInput::ModeWord(mode) +
                                      " tables must end in " +
                                      (mode == TableMode::canonical ? ".cbt" : ".ncbt"));
    return TextDestination::PlaceOfOutput(fileName, false);
}

} // namespace

// The initialisers depend on the members' declaration order: output comes first, then cbt, whose
// being null decides compact, then the reference to whichever exists.
TableOutput::TableOutput(const std::string& fileName, int32_t merSize, TableMode mode)
    : output(OutputName(fileName, mode)),
      cbt(TableInput::IsCompactName(fileName) ? nullptr : std::make_unique<CountTableWriter>(output.Writer(), merSize)),
      compact(cbt ? nullptr : std::make_unique<CompactTableWriter>(output.Writer(), merSize)),
      writer(cbt ? static_cast<CountSink&>(*cbt) : *compact) {
    if (HoldsLongEntries(merSize))
        longStaging.resize(stagedEntries);
    else
        staging.resize(stagedEntries);
}

void TableOutput::Flush() {
    if (staged == 0) return;
    // Tells the width, not the fill: the vector keeps its full size for k >= 32 and stays empty
    // otherwise.
    if (!longStaging.empty())
        writer.WriteLong(longStaging.data(), staged);
    else
        writer.Write(staging.data(), staged);
    staged = 0;
}

void TableOutput::AddBlock(const CountTableEntry* entries, size_t noEntries) {
    // Staged entries come before the block, or the table would no longer ascend.
    Flush();
    writer.Write(entries, noEntries);
}

void TableOutput::AddBlock(const LongCountTableEntry* entries, size_t noEntries) {
    Flush();
    writer.WriteLong(entries, noEntries);
}

void TableOutput::Commit() {
    Flush();
    // Comes after the last entries and before the rename, so the file put in place is complete.
    if (compact) compact->Finish();
    output.Commit();
}

} // namespace Varnok
