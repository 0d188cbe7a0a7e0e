#pragma once
#include <stdexcept>
#include <string>

namespace CommonCode {

// The one error type for failures a user can cause (bad option, unreadable or malformed input, full disk).
// The message is the whole line shown to the user and names the file and the cause, for example
// "reads.fq: record 1234: quality length 99 differs from sequence length 100".
class VarnokError : public std::runtime_error {
public:
    explicit VarnokError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace CommonCode
