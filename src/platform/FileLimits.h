#pragma once
#include <cstdint>

namespace CommonCode {

// Raises the soft limit on open file descriptors to the hard limit: the merge keeps every low-repetition
// file and a whole singleton partition's flushed files open at once. Returns the soft limit in force.
int64_t RaiseOpenFileLimit();

} // namespace CommonCode
