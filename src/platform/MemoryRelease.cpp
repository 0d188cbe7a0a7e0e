/*
 * Asks the C library's malloc to return free heap memory, keeping no padding.
 */
#include "platform/MemoryRelease.h"

#include <malloc.h>

namespace CommonCode {

void ReleaseFreedMemory() { ::malloc_trim(0); }

} // namespace CommonCode
