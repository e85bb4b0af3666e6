#pragma once
// The platform's "excluded from device backup" mark of a file or folder. This system has no device
// backup; the mark is kept as the extended attribute "user.varnu.excluded-from-backup" so that a
// backup tool of the host (and the tests) can see which caches need no copy. Free functions; any
// thread.
#include <filesystem>

namespace platform {

// Marks `path`. Throws std::filesystem::filesystem_error when the item does not exist or the mark
// cannot be written; a file system without extended attributes counts as marked (nothing on it is
// ever backed up by this system).
void setExcludedFromBackup(const std::filesystem::path& path);

// Whether `path` carries the mark.
bool isExcludedFromBackup(const std::filesystem::path& path);

}  // namespace platform
