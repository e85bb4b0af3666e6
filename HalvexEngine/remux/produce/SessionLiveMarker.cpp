/*
 * Signals that a directory is in use through an flock on its marker file, and keeps makers and the
 * sweep apart through an flock on the root directory. The holder must keep the returned descriptor
 * open, since closing it is what gives the lock up.
 */
#include "HalvexEngine/remux/produce/SessionLiveMarker.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Foundation/FileLocations.h"

namespace halvex {

int SessionLiveMarker::open(const std::filesystem::path& directory) {
    const auto path = directory / fileName;
    const int fd = platform::FileLocations::openPrivateFile(path, O_RDWR | O_CREAT | O_NOFOLLOW);
    if (fd < 0) {
        EngineLog::emit("[SegmentCache] live marker open failed at " + path.string() + ": errno=" + std::to_string(errno),
                        EngineLog::Category::session);
        return -1;
    }
    // Does not wait: a marker already locked through another descriptor, even in this process,
    // fails at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        EngineLog::emit("[SegmentCache] live marker lock failed at " + path.string() + ": errno=" + std::to_string(error),
                        EngineLog::Category::session);
        return -1;
    }
    return fd;
}

void SessionLiveMarker::release(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

SessionLiveMarker::Probe SessionLiveMarker::probe(const std::filesystem::path& directory) {
    const auto path = directory / fileName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Any open failure lands here, including a symbolic link refused by O_NOFOLLOW.
    if (fd < 0) return Probe::missing;
    Probe result = Probe::unheld;
    // Taking the lock is the test itself, so the marker is briefly locked when nobody holds it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = Probe::held;
    } else {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return result;
}

namespace {

int lockMaking(const std::filesystem::path& root, int operation) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    int result;
    do {
        // Retries only when a signal interrupts the wait; with LOCK_NB a busy lock fails with
        // EWOULDBLOCK and ends the loop.
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int SessionLiveMarker::holdMaking(const std::filesystem::path& root) { return lockMaking(root, LOCK_SH); }

int SessionLiveMarker::holdMakingAlone(const std::filesystem::path& root) {
    return lockMaking(root, LOCK_EX | LOCK_NB);
}

}  // namespace halvex
