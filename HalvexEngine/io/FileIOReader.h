#pragma once
// An IOReader over a local file, read through one read-only descriptor. Its size is fixed when the
// reader is made (a file that grows later still reports the old size). Owned by its creator; read
// and seek are safe against each other (one lock over the descriptor's position).
#include <filesystem>
#include <memory>
#include <mutex>

#include "HalvexEngine/io/IOReader.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

class FileIOReader final : public IOReader {
public:
    // Nothing when the file cannot be opened for reading. The size comes from the file's attributes
    // and is 0 when they cannot be read.
    static std::shared_ptr<FileIOReader> open(const std::filesystem::path& path);
    // The same for a file URL; nothing for any other URL.
    static std::shared_ptr<FileIOReader> open(const platform::URL& url);
    ~FileIOReader() override;

    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override;
    // Seeking past the end is allowed (the next read returns 0).
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override;
    void close() override;
    // A new reader over the same path with its own position; nullptr when it cannot be opened.
    std::shared_ptr<IOReader> makeIndependentReader() override;
    // The open descriptor's device, inode and modification time; nothing once closed.
    std::optional<FileIdentity> fileIdentity() const override;

    const std::filesystem::path& path() const { return path_; }
    std::int64_t size() const { return size_; }

private:
    FileIOReader(int fd, std::filesystem::path path, std::int64_t size)
        : fd_(fd), path_(std::move(path)), size_(size) {}

    int fd_;
    const std::filesystem::path path_;
    const std::int64_t size_;
    mutable std::mutex lock_;
};

}  // namespace halvex
