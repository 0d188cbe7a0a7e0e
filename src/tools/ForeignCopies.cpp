/*
 * Walks a run's input names once, copies each foreign table into one temporary directory that is
 * made when the first such table turns up, and afterwards finds a copy by its input's name. The
 * stored options point back at this object only after the loop, so the copying itself runs with
 * none to consult.
 */
#include "tools/ForeignCopies.h"

#include <filesystem>
#include <system_error>

#include "table/ForeignTable.h"

namespace Varnok {

ForeignCopies::ForeignCopies(const std::vector<std::string>& fileNames, const ForeignCopyOptions& given)
    : options(given) {
    options.copies = nullptr;
    for (const std::string& fileName : fileNames) {
        if (!ForeignTable::IsForeignName(fileName) || copies.contains(fileName)) continue;
        if (!directory) {
            std::error_code error;
            const std::filesystem::path system = std::filesystem::temp_directory_path(error);
            directory = std::make_unique<CommonCode::TempDirectory>(
                !options.temporaryParent.empty() ? options.temporaryParent
                : error                           ? std::string("/tmp")
                                                  : system.string());
        }
        // Numbered by the copies made so far, copy1 then copy2, so inputs of the same base name in
        // different directories do not collide.
        const std::string stem = "copy" + std::to_string(copies.size() + 1);
        copies.emplace(fileName, std::make_unique<ForeignTableCopy>(fileName, options, directory->Path(), stem));
    }
    options.copies = this;
}

const ForeignTableCopy* ForeignCopies::Find(const std::string& fileName) const {
    const auto found = copies.find(fileName);
    return found == copies.end() ? nullptr : found->second.get();
}

} // namespace Varnok
