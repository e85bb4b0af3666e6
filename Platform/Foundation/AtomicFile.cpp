#include "Platform/Foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

void writeFileAtomically(const fs::path& path, const Data& bytes, mode_t mode) {
    fs::path directory = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string pattern = (directory / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw fs::filesystem_error("cannot create temporary file", path, std::error_code(errno, std::generic_category()));
    auto failWith = [&](const char* what, int error) {
        ::close(fd);
        ::unlink(pattern.c_str());
        throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
    };
    if (::fchmod(fd, mode) != 0) failWith("cannot set file mode", errno);
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            failWith("cannot write file", errno);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) failWith("cannot flush file", errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(pattern.c_str());
        throw fs::filesystem_error("cannot close file", path, std::error_code(error, std::generic_category()));
    }
    if (::rename(pattern.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(pattern.c_str());
        throw fs::filesystem_error("cannot replace file", path, std::error_code(error, std::generic_category()));
    }
    int dirfd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        ::fsync(dirfd);  // the rename itself reaches the disk; a failure here loses nothing already visible
        ::close(dirfd);
    }
}

std::optional<Data> readFile(const fs::path& path) {
    // read(2) and not a stream: the library's file stream throws from inside its iterator when a
    // read fails (a folder at the path opens and then fails with EISDIR), and a damaged store's
    // folder must read as no file, not end the process.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto bytes = readDescriptor(fd);
    ::close(fd);
    return bytes;
}

std::optional<Data> readDescriptor(int fd) {
    Data bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

}  // namespace platform
