#pragma once
#include <cstdint>

namespace CommonCode {

// Raises the soft limit on open file descriptors to the hard limit, where that helps a run that opens many
// files at once (the sample of many read files on many threads); nothing may rely on it, the hard limit
// being the user's. Returns the soft limit in force.
int64_t RaiseOpenFileLimit();

// The descriptors this process may still open under its soft limit: the limit less those open now (as
// /proc/self/fd lists them; INT64_MAX without a limit, the limit itself when the list cannot be read).
int64_t FreeFileDescriptors();

} // namespace CommonCode
