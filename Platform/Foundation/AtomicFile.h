#pragma once
// Whole-file reads and crash-safe whole-file writes. Free functions; any thread (callers
// serialise writes of one path themselves).
#include <filesystem>
#include <optional>
#include <sys/types.h>

#include "Platform/Foundation/Data.h"

namespace platform {

// Writes `bytes` to a new temporary file beside `path` (same directory, so the rename stays on
// one file system), flushes it to disk (fsync), renames it over `path` and flushes the directory:
// a reader or a crash sees the old file or the new one, never a mix. The file gets `mode`.
// Throws std::filesystem::filesystem_error; the temporary file is removed on failure.
void writeFileAtomically(const std::filesystem::path& path, const Data& bytes, mode_t mode = 0600);

// The whole file; absent when it does not exist or cannot be read (a folder at the path too).
std::optional<Data> readFile(const std::filesystem::path& path);
// The rest of an open descriptor's bytes, read to its end (EINTR retried); absent when a read
// fails. The descriptor stays open: the caller closes it.
std::optional<Data> readDescriptor(int fd);

}  // namespace platform
