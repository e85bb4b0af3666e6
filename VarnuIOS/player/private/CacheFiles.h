#pragma once
// POSIX file helpers of the media block store: sizes and open block files.
// Any thread; no state of their own.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "Platform/Foundation/Data.h"

namespace varnu::cachefiles {

// The size of a regular file, or -1 when it cannot be read.
std::int64_t fileSize(const std::filesystem::path& path);

// An open, read-only file; closed with its handle.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(const std::filesystem::path& path);
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::int64_t size() const;  // -1 when unknown
    // Sets the modification date to now (the store's recency); errors are ignored.
    void touch() const;
    // Up to `count` bytes from `offset`; nothing when the read fails.
    std::optional<platform::Data> read(std::int64_t offset, std::int64_t count) const;

private:
    int fd_ = -1;
};

}  // namespace varnu::cachefiles
