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
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
    if (fd < 0) return Probe::missing;
    Probe result = Probe::unheld;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = Probe::held;
    } else {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return result;
}

}  // namespace halvex
