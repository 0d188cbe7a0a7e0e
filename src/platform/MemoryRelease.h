#pragma once

namespace CommonCode {

// Hands memory that the allocator holds but no longer uses back to the system (after large tables are freed).
void ReleaseFreedMemory();

} // namespace CommonCode
