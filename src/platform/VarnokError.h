#pragma once
#include <cstdint>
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

// A memory budget a run cannot count in, with the budget that would do. The message says it in bytes of
// memory; a front end that knows its own options words the remedy with them.
class BudgetTooSmallError : public VarnokError {
public:
    enum class Reason {
        threads,     // below the least the run's threads need, whatever the input
        withoutDisk, // the input outgrew the budget of a run that may not use temporary files
        codecWindow, // a file's decoder needs a window the budget cannot hold (the message names them)
        longRecord   // a FASTQ record needs more buffer than the budget leaves for long records (named too)
    };
    BudgetTooSmallError(const std::string& message, Reason reason, int64_t neededBytes)
        : VarnokError(message), reason(reason), neededBytes(neededBytes) {}
    const Reason reason;
    const int64_t neededBytes; // the smallest budget that would do (withoutDisk: as extrapolated so far)
};

} // namespace CommonCode
