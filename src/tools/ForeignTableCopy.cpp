#include "tools/ForeignTableCopy.h"

#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "platform/BinaryFile.h"
#include "platform/MemoryBudget.h"
#include "table/CompactTableWriter.h"
#include "table/ForeignTable.h"

namespace Varnok {

namespace {

std::string TemporaryParent() {
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : parent.string();
}

} // namespace

ForeignTableCopy::ForeignTableCopy(const std::string& fileName, const ForeignCopyOptions& options) {
    // The directory first: it holds the sorted runs of an input not stored in order.
    directory = std::make_unique<CommonCode::TempDirectory>(options.temporaryParent.empty() ? TemporaryParent()
                                                                                            : options.temporaryParent);
    Copy(fileName, options, directory->Path(), "copy");
}

ForeignTableCopy::ForeignTableCopy(const std::string& fileName, const ForeignCopyOptions& options,
                                   const std::string& sharedDirectory, const std::string& stem) {
    // A copy cut short by an error stays until its directory's owner removes the directory.
    Copy(fileName, options, sharedDirectory, stem);
}

void ForeignTableCopy::Copy(const std::string& fileName, const ForeignCopyOptions& options,
                            const std::string& directoryPath, const std::string& stem) {
    const std::unique_ptr<ForeignTable> table =
        ForeignTable::Open(fileName, {.memoryBudget = options.memoryBudget > 0 ? options.memoryBudget
                                                                               : CommonCode::DefaultMemoryBudget(),
                                      .spillDirectory = directoryPath,
                                      .runEntries = options.runEntries});
    canonical = table->Canonical();
    kind = table->Kind();
    // A compact table: a quarter or so of the cbt's disk, read in place by the verbs.
    path = directoryPath + stem + (canonical ? ".cbtz" : ".ncbtz");
    CommonCode::BinaryWriter file(path, CommonCode::BinaryWriter::Mode::CreateExclusive);
    CompactTableWriter writer(file, table->MerSize());
    ForeignTable::WriteEntries(*table, writer);
    writer.Finish();
    file.Close();
}

ForeignTableCopy::~ForeignTableCopy() {
    // A copy in another's directory goes now; one in a directory of its own goes with the directory.
    if (!directory && !path.empty()) ::unlink(path.c_str());
}

} // namespace Varnok
