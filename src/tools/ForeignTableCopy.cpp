#include "tools/ForeignTableCopy.h"

#include <filesystem>
#include <system_error>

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
    const std::unique_ptr<ForeignTable> table =
        ForeignTable::Open(fileName, {.memoryBudget = options.memoryBudget > 0 ? options.memoryBudget
                                                                               : CommonCode::DefaultMemoryBudget(),
                                      .spillDirectory = directory->Path(),
                                      .runEntries = options.runEntries});
    canonical = table->Canonical();
    kind = table->Kind();
    // A compact table: a quarter or so of the cbt's disk, read in place by the verbs.
    path = directory->Path() + (canonical ? "copy.cbtz" : "copy.ncbtz");
    CommonCode::BinaryWriter file(path, CommonCode::BinaryWriter::Mode::CreateExclusive);
    CompactTableWriter writer(file, table->MerSize());
    ForeignTable::WriteEntries(*table, writer);
    writer.Finish();
    file.Close();
}

ForeignTableCopy::~ForeignTableCopy() = default;

} // namespace Varnok
