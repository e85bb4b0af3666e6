#pragma once
// How the process's allocator treats large blocks, set once at a program's start.

namespace platform {

// Serves every block of 256 KiB or more (decoded pictures, downloaded segments, packet buffers) from
// its own mapping, returned to the system when freed. glibc otherwise raises that threshold each
// time such a block is freed, and the next ones come from the threads' arenas, whose freed pages stay
// resident: a player's peak resident memory grew by about a sixth with it (19 MiB of 152 on 1080p
// H.264). Call before other threads start.
void keepLargeBlocksMapped();

}  // namespace platform
