#pragma once
#include <memory>
#include <string>

#include "platform/AtomicOutput.h"
#include "platform/BinaryFile.h"

namespace Varnok {

// Where a verb's text goes: the file of -o (written under a temporary name and renamed into place by
// Commit, so a failure leaves no file) or, with no name, standard output.
class TextDestination {
public:
    explicit TextDestination(const std::string& fileName);
    CommonCode::BinaryWriter& Writer() { return file ? file->Writer() : *standardOutput; }
    void Commit();

    // The name an output of fileName is made and renamed under: fileName, or the file a link of that name
    // leads to, so that the link stays (renamed over, /dev/stdout would lose its link to standard output).
    // Throws VarnokError "fileName: cause" unless such an output can be made there: the name must not be a
    // directory, nor a device, FIFO or socket (or a link to one, such as /dev/null), which the rename would
    // replace with a plain file, and its directory must exist.
    static std::string PlaceOfOutput(const std::string& fileName);
    // Throws VarnokError "fileName: cause" when fileName names the table tableFN (in any spelling): text
    // renamed over a table would destroy it.
    static void CheckNotTable(const std::string& fileName, const std::string& tableFN);

private:
    std::unique_ptr<CommonCode::AtomicOutput> file;
    std::unique_ptr<CommonCode::BinaryWriter> standardOutput;
};

} // namespace Varnok
