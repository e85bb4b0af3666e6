/*
 * Serves bytes to a reader's caller from two places, a block held in memory and an open file
 * descriptor. Reads advance a position that seeks move, and each reader's mutex makes either step
 * whole. A read gives the count copied, 0 at the end and -1 for a bad argument, a failure or a
 * closed file. Once close() has run, the file reader stays closed, and a fresh one comes from
 * open() or makeIndependentReader().
 */
#include "HalvexEngine/io/DataIOReader.h"
#include "HalvexEngine/io/FileIOReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
}

namespace halvex {

static_assert(IOReader::seekSize == AVSEEK_SIZE, "IOReader::seekSize must be FFmpeg's AVSEEK_SIZE");

// ---- DataIOReader ------------------------------------------------------------------------------

std::int32_t DataIOReader::read(std::uint8_t* buffer, std::int32_t size) {
    if (buffer == nullptr || size <= 0) return -1;
    std::lock_guard<std::mutex> guard(lock_);
    const auto length = static_cast<std::int64_t>(data_.size());
    if (position_ >= length) return 0;
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(length - position_, size));
    std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

// A target past the end is clamped: with 10 bytes, seeking to 15 stores and returns 10, so the
// next read gives 0. This keeps position_ within 0 to length, which read() relies on when it
// subtracts.
std::int64_t DataIOReader::seek(std::int64_t offset, std::int32_t whence) {
    const auto length = static_cast<std::int64_t>(data_.size());
    if (whence == seekSize) return length;
    std::lock_guard<std::mutex> guard(lock_);
    std::int64_t target;
    switch (whence) {
        case seekSet: target = offset; break;
        case seekCur: target = offset + position_; break;
        case seekEnd: target = offset + length; break;
        default: return -1;
    }
    if (target < 0) return -1;
    position_ = std::min(target, length);
    return position_;
}

// ---- FileIOReader ------------------------------------------------------------------------------

std::shared_ptr<FileIOReader> FileIOReader::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat attributes {};
    std::int64_t size = 0;
    // The size is taken once, here. Size queries and seeks from the end keep using it even if the
    // file grows later; it stays 0 when stat fails.
    if (::stat(path.c_str(), &attributes) == 0) size = static_cast<std::int64_t>(attributes.st_size);
    return std::shared_ptr<FileIOReader>(new FileIOReader(fd, path, size));
}

std::shared_ptr<FileIOReader> FileIOReader::open(const platform::URL& url) {
    if (!url.isFileURL()) return nullptr;
    return open(std::filesystem::path(url.path()));
}

FileIOReader::~FileIOReader() { close(); }

std::int32_t FileIOReader::read(std::uint8_t* buffer, std::int32_t size) {
    if (buffer == nullptr || size < 1) return -1;
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ < 0) return -1;
    std::int32_t total = 0;
    // A single ::read may return fewer bytes than asked, so the loop goes on until the buffer is
    // full or the file ends.
    while (total < size) {
        ssize_t n = ::read(fd_, buffer + total, static_cast<std::size_t>(size - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already copied have moved the position; reporting them keeps the caller's
            // view of the position true. The error shows on the next read.
            return total > 0 ? total : -1;
        }
        if (n == 0) break;
        total += static_cast<std::int32_t>(n);
    }
    return total;
}

// Unlike the memory reader, this one accepts a target past the end and returns it as given; a read
// there yields 0.
std::int64_t FileIOReader::seek(std::int64_t offset, std::int32_t whence) {
    if (whence == seekSize) return size_;
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ < 0) return -1;
    std::int64_t target;
    switch (whence) {
        case seekSet: target = offset; break;
        case seekEnd: target = offset + size_; break;
        case seekCur: {
            off_t current = ::lseek(fd_, 0, SEEK_CUR);
            target = offset + (current < 0 ? 0 : static_cast<std::int64_t>(current));
            break;
        }
        default: return -1;
    }
    if (target < 0) return -1;
    return ::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0 ? -1 : target;
}

// Can be called repeatedly, and the destructor does so: the -1 left in fd_ stops a second ::close,
// which could hit a descriptor number reused elsewhere.
void FileIOReader::close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ >= 0) {
        ::close(fd_);  // a closing error is of no use to anyone here
        fd_ = -1;
    }
}

// Reopening the path gives a descriptor with its own position, starting at 0. The result is null
// when the path no longer opens.
std::shared_ptr<IOReader> FileIOReader::makeIndependentReader() { return open(path_); }

std::optional<IOReader::FileIdentity> FileIOReader::fileIdentity() const {
    std::lock_guard<std::mutex> guard(lock_);
    struct stat attributes {};
    // Asks the descriptor, not the path, so the answer describes the file being read even if
    // another has taken its name.
    if (fd_ < 0 || ::fstat(fd_, &attributes) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(attributes.st_dev), static_cast<std::uint64_t>(attributes.st_ino),
                        static_cast<std::int64_t>(attributes.st_mtim.tv_sec) * 1'000'000'000 +
                            static_cast<std::int64_t>(attributes.st_mtim.tv_nsec)};
}

}  // namespace halvex
