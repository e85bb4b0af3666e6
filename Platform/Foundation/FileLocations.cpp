#include "Platform/Foundation/FileLocations.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace platform {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// An absolute directory from the environment, or empty.
fs::path absoluteFromEnvironment(const char* name) {
    fs::path path = environment(name);
    return path.is_absolute() ? path : fs::path();
}

fs::path homeDirectory() {
    if (auto home = absoluteFromEnvironment("HOME"); !home.empty()) return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) return entry->pw_dir;
    fail("no home directory", fs::path(), ENOENT);
}

fs::path varnuHome() { return absoluteFromEnvironment("VARNU_HOME"); }

// The folders whose contents are the app's own: under VARNU_HOME everything below it; otherwise
// the XDG folders of the app (given with themselves included).
bool isAppFolder(const fs::path& path) {
    const fs::path p = path.lexically_normal();
    auto within = [&](const fs::path& root, bool includingRoot) {
        if (root.empty()) return false;
        const fs::path r = root.lexically_normal();
        auto [rootEnd, pathAt] = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
        if (rootEnd != r.end()) return false;
        return includingRoot || pathAt != p.end();
    };
    if (const fs::path root = varnuHome(); !root.empty()) return within(root, false);
    fs::path data = absoluteFromEnvironment("XDG_DATA_HOME");
    fs::path cache = absoluteFromEnvironment("XDG_CACHE_HOME");
    fs::path temporary = absoluteFromEnvironment("TMPDIR");
    if (data.empty() || cache.empty()) {
        if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) {
            if (data.empty()) data = fs::path(home) / ".local" / "share";
            if (cache.empty()) cache = fs::path(home) / ".cache";
        }
    }
    if (temporary.empty()) temporary = "/tmp";
    return within(data.empty() ? fs::path() : data / "varnu", true) ||
           within(data.empty() ? fs::path() : data / "varnu-keychains", true) ||
           within(data.empty() ? fs::path() : data / "varnu-system", true) ||
           within(cache.empty() ? fs::path() : cache / "varnu", true) ||
           within(temporary / ("varnu-" + std::to_string(::geteuid())), true);
}

// One of the app's folders, made when missing. Something else in its place, or in place of one of
// the app's folders above it (a file, left there by damage), is moved aside to "<name>.corrupt"
// (replacing an older one) with a line on standard error, and the folder made: the stores in it
// start empty, where the app would not start at all.
fs::path ensured(fs::path directory) {
    try {
        FileLocations::createPrivateDirectory(directory);
    } catch (const fs::filesystem_error& failure) {
        if (failure.code() != std::errc::not_a_directory) throw;
        // The nearest of the folder and those above it that is there and no folder.
        fs::path blocking;
        for (fs::path p = directory.lexically_normal(); !p.empty() && p != p.parent_path(); p = p.parent_path()) {
            struct stat info {};
            if (::stat(p.c_str(), &info) == 0) {
                if (!S_ISDIR(info.st_mode)) blocking = p;
                break;
            }
        }
        if (blocking.empty() || !isAppFolder(blocking)) throw;
        fs::path aside = blocking;
        aside += ".corrupt";
        std::error_code error;
        fs::rename(blocking, aside, error);
        if (error) throw;
        std::fprintf(stderr, "varnu: %s was no folder; kept as %s, and the folder is made anew\n", blocking.c_str(),
                     aside.c_str());
        FileLocations::createPrivateDirectory(directory);
    }
    return directory;
}

// Closes a directory of this user's that group or others may enter; a link is left alone.
void closeDirectory(const fs::path& directory) {
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
    if ((info.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0)
        fail("cannot make directory private", directory, errno);
}

}  // namespace

void FileLocations::createPrivateDirectory(const fs::path& directory) {
    if (directory.empty()) fail("cannot create a directory with an empty path", directory, EINVAL);
    std::vector<fs::path> missing;
    for (fs::path p = directory.lexically_normal(); !p.empty(); p = p.parent_path()) {
        struct stat info {};
        if (::stat(p.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) fail("not a directory", p, ENOTDIR);
            break;
        }
        if (errno != ENOENT) fail("cannot inspect directory", p, errno);
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create directory", *it, errno);
    }
    // mkdir's mode passes the umask, and a folder made before may be open: close what is ours.
    const fs::path leaf = directory.lexically_normal();
    closeDirectory(leaf);
    for (fs::path p = leaf.parent_path(); !p.empty() && p != p.parent_path() && isAppFolder(p); p = p.parent_path()) {
        closeDirectory(p);
    }
}

void FileLocations::createPrivateDirectory(const fs::path& directory, std::error_code& error) noexcept {
    error.clear();
    try {
        createPrivateDirectory(directory);
    } catch (const fs::filesystem_error& failure) {
        error = failure.code();
    } catch (...) {
        error = std::make_error_code(std::errc::not_enough_memory);
    }
}

int FileLocations::openPrivateFile(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if ((flags & O_ACCMODE) != O_RDONLY) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0 &&
            ::fchmod(fd, info.st_mode & 0700) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}

fs::path FileLocations::applicationSupportDirectory() {
    if (auto root = varnuHome(); !root.empty()) return ensured(root / "Library" / "Application Support");
    fs::path base = absoluteFromEnvironment("XDG_DATA_HOME");
    if (base.empty()) base = homeDirectory() / ".local" / "share";
    return ensured(base / "varnu");
}

fs::path FileLocations::documentsDirectory() {
    if (auto root = varnuHome(); !root.empty()) return ensured(root / "Documents");
    fs::path base = absoluteFromEnvironment("XDG_DATA_HOME");
    if (base.empty()) base = homeDirectory() / ".local" / "share";
    return ensured(base / "varnu" / "Documents");
}

fs::path FileLocations::keychainDirectory() {
    if (auto root = varnuHome(); !root.empty()) return ensured(root / "Library" / "Keychains");
    fs::path base = absoluteFromEnvironment("XDG_DATA_HOME");
    if (base.empty()) base = homeDirectory() / ".local" / "share";
    return ensured(base / "varnu-keychains");
}

fs::path FileLocations::systemSettingsDirectory() {
    if (auto root = varnuHome(); !root.empty()) return ensured(root / "System");
    fs::path base = absoluteFromEnvironment("XDG_DATA_HOME");
    if (base.empty()) base = homeDirectory() / ".local" / "share";
    return ensured(base / "varnu-system");
}

fs::path FileLocations::cachesDirectory() {
    if (auto root = varnuHome(); !root.empty()) return ensured(root / "Library" / "Caches");
    fs::path base = absoluteFromEnvironment("XDG_CACHE_HOME");
    if (base.empty()) base = homeDirectory() / ".cache";
    return ensured(base / "varnu");
}

fs::path FileLocations::temporaryDirectory() {
    if (auto root = varnuHome(); !root.empty()) return ensured(root / "tmp");
    fs::path base = absoluteFromEnvironment("TMPDIR");
    if (base.empty()) base = "/tmp";
    fs::path directory = base / ("varnu-" + std::to_string(::geteuid()));
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create directory", directory, errno);
    // The shared temporary directory lets anyone create our name first: use it only when it is
    // ours alone.
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) fail("cannot inspect directory", directory, errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        fail("temporary directory is not private to this user", directory, EPERM);
    return directory;
}

}  // namespace platform
