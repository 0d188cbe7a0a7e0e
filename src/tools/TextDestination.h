#pragma once
#include <memory>
#include <string>

#include "platform/AtomicOutput.h"
#include "platform/BinaryFile.h"

namespace Varnok {

// Where a verb's text goes: the file of -o (written under a temporary name and renamed into place by
// Commit, so a failure leaves no file; a FIFO, device or descriptor's name written directly) or, with no
// name, standard output.
class TextDestination {
public:
    explicit TextDestination(const std::string& fileName);
    CommonCode::BinaryWriter& Writer() { return file ? file->Writer() : *standardOutput; }
    void Commit();

    // The name an output of fileName is made and renamed under: fileName, or the file a link of that name
    // leads to, so that the link stays. A stream target (a FIFO, device, socket or a descriptor's name such
    // as /dev/stdout) is written directly when mayStream (text), else refused: renamed over, it would be
    // replaced with a plain file. A name that breaks the rule of shared directories (SharedDirectoryRule: a
    // link there, another user's FIFO there) is refused. Throws VarnokError "fileName: cause" for such a
    // name, for a stream target refused, for a directory and for a missing directory.
    // what names the output in the message for a stream target refused ("the table", "the plot").
    static std::string PlaceOfOutput(const std::string& fileName, bool mayStream,
                                     const char* what = "the table");
    // Throws VarnokError "fileName: cause" when fileName names the table tableFN (in any spelling): text
    // renamed over a table would destroy it.
    static void CheckNotTable(const std::string& fileName, const std::string& tableFN);

private:
    std::unique_ptr<CommonCode::AtomicOutput> file;
    std::unique_ptr<CommonCode::BinaryWriter> standardOutput;
};

} // namespace Varnok
