/*
 * Measures and reads files through a read-only descriptor that its handle owns and closes; a
 * failed open leaves a negative descriptor, which the methods check before use.
 */
#include "VarnuIOS/player/private/CacheFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace varnu::cachefiles {

std::int64_t fileSize(const std::filesystem::path& path) {
    struct stat info {};
    // A directory or other non-regular file gives -1 like a missing one, so 0 means an empty file.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return info.st_size;
}

FileHandle::FileHandle(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        // Without this both handles would close the same descriptor.
        other.fd_ = -1;
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t FileHandle::size() const {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return info.st_size;
}

void FileHandle::touch() const {
    // Null times set both access and modification time to now.
    if (fd_ >= 0) ::futimens(fd_, nullptr);
}

std::optional<platform::Data> FileHandle::read(std::int64_t offset, std::int64_t count) const {
    if (fd_ < 0 || offset < 0 || count < 0) return std::nullopt;
    platform::Data bytes(static_cast<std::size_t>(count));
    std::size_t got = 0;
    while (got < bytes.size()) {
        auto n = ::pread(fd_, bytes.data() + got, bytes.size() - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // End of file is no failure: 100 bytes asked at offset 50 of a 120-byte file give 70.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace varnu::cachefiles
