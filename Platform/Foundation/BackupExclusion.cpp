/*
 * Keeps the mark as a one-byte extended attribute holding '1', set and read by one system call
 * each, with no state in the process.
 */
#include "Platform/Foundation/BackupExclusion.h"

#include <sys/xattr.h>

#include <cerrno>
#include <system_error>

namespace platform {

namespace {
constexpr const char* attributeName = "user.varnu.excluded-from-backup";
}

void setExcludedFromBackup(const std::filesystem::path& path) {
    if (::setxattr(path.c_str(), attributeName, "1", 1, 0) == 0) return;
    const int error = errno;
    // Without attribute support the mark is skipped, but a missing item still throws.
    if (error == ENOTSUP) {
        if (std::filesystem::exists(path)) return;
        throw std::filesystem::filesystem_error("set excluded from backup", path, std::make_error_code(std::errc::no_such_file_or_directory));
    }
    throw std::filesystem::filesystem_error("set excluded from backup", path, std::error_code(error, std::generic_category()));
}

bool isExcludedFromBackup(const std::filesystem::path& path) {
    char value[1];
    // A longer value fails with ERANGE, so it reads as unmarked, as does a missing item.
    return ::getxattr(path.c_str(), attributeName, value, sizeof value) == 1 && value[0] == '1';
}

}  // namespace platform
