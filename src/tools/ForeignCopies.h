#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/TempDirectory.h"
#include "tools/ForeignTableCopy.h"

namespace Varnok {

// The copies of the other tools' tables (ForeignTable) among a run's inputs, each made once, one after the
// other within the options' budget, in one private temporary directory made in the options' parent (one
// directory and its one owner descriptor however many inputs there are), which goes with the object, on an
// error or an interrupt too (TempDirectory). A verb that opens its inputs more than once (a matrix's ranges,
// a merge's passes) hands them out through Options(), so that every opening reads the copy made here. A name
// given twice is copied once; the run's cbts and compact tables are not copied.
class ForeignCopies {
public:
    // Throws VarnokError "fileName: cause" when a table cannot be read.
    ForeignCopies(const std::vector<std::string>& fileNames, const ForeignCopyOptions& options);
    ForeignCopies(const ForeignCopies&) = delete;
    ForeignCopies& operator=(const ForeignCopies&) = delete;

    // The copy of fileName; null for a name not copied here.
    const ForeignTableCopy* Find(const std::string& fileName) const;
    // The options given, with these copies to read.
    const ForeignCopyOptions& Options() const { return options; }
    size_t NoCopies() const { return copies.size(); }

private:
    ForeignCopyOptions options;
    std::unique_ptr<CommonCode::TempDirectory> directory; // only when there is something to copy
    std::map<std::string, std::unique_ptr<ForeignTableCopy>> copies; // before the directory goes
};

} // namespace Varnok
