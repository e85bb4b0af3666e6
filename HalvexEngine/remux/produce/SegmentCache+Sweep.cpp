// The sweep of stale scratch directories under the segment root, run once per new cache.
//
// A directory is removed only when it is older than an hour and nobody holds it: its live marker
// can be locked by the sweep. Segment sessions are named by a bare UUID; a session whose marker is
// missing (its owner died before making one) counts as dead. The software path's live-window rings
// ("dvr-" + a UUID) are removed only through their own marker: a ring without one is never touched.
// Any other name under the root is left alone, dot names above all: a session directory is made and
// marked under one and renamed into place, so the sweep never meets a live session unmarked. One dot
// name is read: ".<UUID>.pending", a session directory whose maker died before its rename. It is
// removed when it is older than an hour, its marker (if any) is not held, and the sweep holds the
// root's making lock alone: every maker holds it from before its directory exists until the rename.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <system_error>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/produce/SessionLiveMarker.h"
#include "Platform/Foundation/UUID.h"

namespace halvex {
namespace {

enum class ScratchKind { segmentSession, liveWindowRing, foreign };

ScratchKind kindOf(const std::string& name) {
    if (platform::UUID::fromString(name)) return ScratchKind::segmentSession;
    constexpr std::string_view ringPrefix = "dvr-";
    if (name.size() > ringPrefix.size() && name.compare(0, ringPrefix.size(), ringPrefix) == 0 &&
        platform::UUID::fromString(std::string_view(name).substr(ringPrefix.size()))) {
        return ScratchKind::liveWindowRing;
    }
    return ScratchKind::foreign;
}

// ".<UUID>.pending": a session directory before its rename into place.
bool isUnfinishedSession(const std::string& name) {
    constexpr std::string_view suffix = ".pending";
    if (name.size() <= 1 + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) return false;
    return platform::UUID::fromString(std::string_view(name).substr(1, name.size() - 1 - suffix.size())).has_value();
}

enum class DirectoryStamp { creation, lastChange };

// The directory's creation (birth) time, else its modification time (lastChange: the modification
// time, which its entries' changes move on); nothing when it is not known.
std::optional<std::chrono::system_clock::time_point> directoryDate(const std::filesystem::path& path,
                                                                   DirectoryStamp which) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) return std::nullopt;
    const struct statx_timestamp* stamp = nullptr;
    if (which == DirectoryStamp::creation && (info.stx_mask & STATX_BTIME)) {
        stamp = &info.stx_btime;
    } else if (info.stx_mask & STATX_MTIME) {
        stamp = &info.stx_mtime;
    }
    if (!stamp) return std::nullopt;
    const auto since = std::chrono::seconds(stamp->tv_sec) + std::chrono::nanoseconds(stamp->tv_nsec);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

void removeSweptDirectories(const std::vector<std::filesystem::path>& directories) {
    for (const auto& path : directories) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

}  // namespace

void SegmentCache::sweepStaleSessions(const std::filesystem::path& root, const std::string& keeping,
                                      std::chrono::system_clock::time_point now) {
    std::error_code ec;
    std::filesystem::directory_iterator children(root, ec);
    if (ec) return;
    const auto cutoff = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  std::chrono::duration<double>(staleSessionSeconds));
    std::vector<std::filesystem::path> dead, unfinished;
    for (const auto& child : children) {
        const auto name = child.path().filename().string();
        if (name.empty() || name == keeping) continue;
        const bool isUnfinished = isUnfinishedSession(name);
        const auto kind = kindOf(name);  // every dot name is foreign
        if (kind == ScratchKind::foreign && !isUnfinished) continue;
        std::error_code typeError;
        if (!child.is_directory(typeError) || child.is_symlink(typeError)) continue;
        if (isUnfinished) {
            unfinished.push_back(child.path());
            continue;
        }
        const auto created = directoryDate(child.path(), DirectoryStamp::creation);
        if (created && *created >= cutoff) continue;  // younger than an hour: always spared
        const auto marker = SessionLiveMarker::probe(child.path());
        if (marker == SessionLiveMarker::Probe::held) {
            EngineLog::emit("[SegmentCache] sweep spared live session dir " + name, EngineLog::Category::session);
            continue;
        }
        if (marker == SessionLiveMarker::Probe::missing && kind == ScratchKind::liveWindowRing) continue;
        dead.push_back(child.path());
    }
    removeSweptDirectories(dead);

    // A maker under way holds the making lock from before its directory exists: with the lock held
    // alone, an unfinished directory seen before it was taken has no maker that is alive.
    if (unfinished.empty()) return;
    const int making = SessionLiveMarker::holdMakingAlone(root);
    if (making < 0) return;
    std::vector<std::filesystem::path> abandoned;
    for (const auto& path : unfinished) {
        const auto changed = directoryDate(path, DirectoryStamp::lastChange);
        if (!changed || *changed >= cutoff) continue;
        if (SessionLiveMarker::probe(path) == SessionLiveMarker::Probe::held) continue;
        abandoned.push_back(path);
    }
    removeSweptDirectories(abandoned);
    SessionLiveMarker::release(making);
}

}  // namespace halvex
