#pragma once
// How the process's allocator treats large blocks, set once at a program's start.

namespace platform {

// Serves every block of 256 KiB or more (decoded pictures, downloaded segments, packet buffers) from
// its own mapping, returned to the system when freed. glibc otherwise raises that threshold each
// time such a block is freed, and the next ones come from the threads' arenas, whose freed pages stay
// resident: a player's peak resident memory grew by about a sixth with it (19 MiB of 152 on 1080p
// H.264). Call before other threads start.
void keepLargeBlocksMapped();

// Limits the allocator to `arenas` arenas shared by all threads. glibc otherwise gives each thread
// that meets contention an arena of its own (up to eight per core), and each keeps the pages of its
// freed small blocks resident: with some thirty threads, a program that allocates little per
// second (a headless player) holds a megabyte or two more than it uses. Call before other threads start.
void limitAllocatorArenas(int arenas);

}  // namespace platform
