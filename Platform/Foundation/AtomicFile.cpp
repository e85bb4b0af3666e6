#include "Platform/Foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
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
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace platform
