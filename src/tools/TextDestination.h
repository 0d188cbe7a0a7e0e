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

private:
    std::unique_ptr<CommonCode::AtomicOutput> file;
    std::unique_ptr<CommonCode::BinaryWriter> standardOutput;
};

} // namespace Varnok
