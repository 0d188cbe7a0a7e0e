#pragma once
#include <memory>
#include <string>

#include "platform/TempDirectory.h"

namespace Varnok {

// Another tool's table (ForeignTable: a KMC database, a KFF file, a Jellyfish output) copied, in the cbt's
// order, into a compact table (.cbtz, .ncbtz) in a private temporary directory (in TMPDIR, else /tmp), which
// goes with the object. Every verb then reads the copy as it reads a compact table, so that its output is
// the one of the equivalent cbt, --range slices and lookups included. The copy holds each k-mer's one count as its forward count and 0 as its reverse.
class ForeignTableCopy {
public:
    // Throws VarnokError "fileName: cause" when the table cannot be read.
    explicit ForeignTableCopy(const std::string& fileName);
    ~ForeignTableCopy();
    ForeignTableCopy(const ForeignTableCopy&) = delete;
    ForeignTableCopy& operator=(const ForeignTableCopy&) = delete;

    // The copy's file name.
    const std::string& Path() const { return path; }
    bool Canonical() const { return canonical; }
    const std::string& Kind() const { return kind; }

private:
    std::unique_ptr<CommonCode::TempDirectory> directory;
    std::string path;
    bool canonical = true;
    std::string kind;
};

} // namespace Varnok
