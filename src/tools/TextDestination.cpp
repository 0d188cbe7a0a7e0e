#include "tools/TextDestination.h"

#include <unistd.h>

namespace Varnok {

TextDestination::TextDestination(const std::string& fileName) {
    if (fileName.empty())
        standardOutput = std::make_unique<CommonCode::BinaryWriter>(STDOUT_FILENO, "standard output");
    else
        file = std::make_unique<CommonCode::AtomicOutput>(fileName);
}

void TextDestination::Commit() {
    if (file)
        file->Commit();
    else
        standardOutput->Close();
}

} // namespace Varnok
