#pragma once
// The live marker of an engine scratch directory: an empty file "session.lock" (mode 0600) held
// under an exclusive flock for as long as the directory is in use. The lock, not the file, says the
// directory is alive: it is dropped when its descriptor closes or the process ends, so a crashed
// owner never keeps its directory from being swept. Every scratch directory kept under the segment
// root (segment sessions, the software path's live-window rings) holds one; the sweep removes a
// directory only when it can take the lock itself. Static calls; any thread.
#include <filesystem>
#include <string>

namespace halvex {

class SessionLiveMarker {
public:
    static constexpr const char* fileName = "session.lock";

    // Opens (creating, 0600) and locks the directory's marker; returns the descriptor to keep open,
    // or -1 after logging "[SegmentCache] live marker open failed at ..." or "... lock failed at ...".
    static int open(const std::filesystem::path& directory);

    // Drops the lock by closing the descriptor (nothing for -1).
    static void release(int descriptor);

    enum class Probe {
        held,     // another descriptor holds the lock: the owner is alive
        unheld,   // the marker exists and could be locked: its owner is gone
        missing,  // no marker (or it cannot be opened)
    };
    // Tries the directory's marker without keeping it.
    static Probe probe(const std::filesystem::path& directory);

    // The root's making lock, an flock of the segment root directory itself (it leaves no file
    // behind): a session directory is made under its dot name, marked and renamed into place while
    // its maker holds the lock shared; the sweep takes an unfinished one (its maker died before the
    // rename) away only while it holds the lock alone, when no maker that is alive can be under way.
    // Both answer the descriptor to release, or -1: making waits for a sweep holding the lock (it
    // holds it only to remove such leftovers) and fails only when the root cannot be opened;
    // sweeping never waits.
    static int holdMaking(const std::filesystem::path& root);
    static int holdMakingAlone(const std::filesystem::path& root);
};

}  // namespace halvex
