#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/TempDirectory.h"

namespace Varnok {

class ForeignCopies;

// Where and within what memory another tool's table is copied: the verbs' -mem and -tmp.
struct ForeignCopyOptions {
    // The peak that sorting an input not stored in order may hold (ForeignTableSort): -mem; 0 stands for
    // the counter's default (DefaultMemoryBudget), found only when a table is copied.
    int64_t memoryBudget = 0;
    // The directory in which the private directory of the copy and the sorted runs is made; empty: TMPDIR,
    // else /tmp.
    std::string temporaryParent;
    // For tests: the entries a sorted run holds (0: as the budget gives).
    uint64_t runEntries = 0;
    // Copies made already for the run (ForeignCopies): an input among them is read through its copy, not
    // copied again. Null: every opening of another tool's table copies it.
    const ForeignCopies* copies = nullptr;
};

// Another tool's table (ForeignTable: a KMC database, a KFF file, a Jellyfish output) copied, in the cbt's
// order, into a compact table (.cbtz, .ncbtz) in a private temporary directory, which goes with the object
// (and with an error or an interrupt: TempDirectory). An input not stored in order is sorted on the way
// within the budget, its sorted runs spilled to the same directory. Every verb then reads the copy as it
// reads a compact table, so that its output is the one of the equivalent cbt, --range slices and lookups
// included. The copy holds each k-mer's one count as its forward count and 0 as its reverse.
class ForeignTableCopy {
public:
    // Throws VarnokError "fileName: cause" when the table cannot be read.
    ForeignTableCopy(const std::string& fileName, const ForeignCopyOptions& options);
    // The copy made as stem.cbtz (or .ncbtz) in directory, a private directory that someone else owns (its
    // path ends with '/'); the copy's file goes with the object.
    ForeignTableCopy(const std::string& fileName, const ForeignCopyOptions& options, const std::string& directory,
                     const std::string& stem);
    ~ForeignTableCopy();
    ForeignTableCopy(const ForeignTableCopy&) = delete;
    ForeignTableCopy& operator=(const ForeignTableCopy&) = delete;

    // The copy's file name.
    const std::string& Path() const { return path; }
    bool Canonical() const { return canonical; }
    const std::string& Kind() const { return kind; }

private:
    void Copy(const std::string& fileName, const ForeignCopyOptions& options, const std::string& directory,
              const std::string& stem);
    std::unique_ptr<CommonCode::TempDirectory> directory; // null when the directory is another's
    std::string path;
    bool canonical = true;
    std::string kind;
};

} // namespace Varnok
