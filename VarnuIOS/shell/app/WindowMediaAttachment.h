#pragma once
// What the app attaches to its window when the window starts, so the player hosts play in it: the
// media surfaces and the window's playback backend (HLSClientPlayer decoding for the canvas path)
// installed as the media environment, the picture-in-picture presenter, the route picker's
// remote-playback bridge, and the now-playing bridge on the centre of whichever host's now-playing
// session is active, and the page's sound player as the game audio controller's output.
//
// The page plays the <video> path by fetching the playlist itself, so it can send no header field
// of the asset and reach no other origin than loopback. Such an asset goes to the page through the
// engine's origin relay on a loopback server of its own: the relay admits the asset's origin with
// the asset's header fields, sends them to that origin only, and rewrites the playlists so that the
// page's requests of that origin come back through it.
//
// Made on the main executor while the window host serves, destroyed there after the window's screens
// have left (ServedWindow); the host must outlive it.
#include <memory>
#include <optional>

#include "Platform/Foundation/URL.h"

namespace platform {
class AVURLAsset;
class Clock;
class WindowMediaSurfaces;
class WindowNowPlaying;
class WindowPictureInPicture;
class WindowRemotePlayback;
class WindowSoundPlayer;
namespace ui {
class WindowHost;
}
}  // namespace platform

namespace halvex {
class HalvexPageRelay;
}  // namespace halvex

namespace varnu {

class WindowMediaAttachment {
public:
    // Throws what starting the relay's loopback server throws.
    static std::unique_ptr<WindowMediaAttachment> attach(platform::ui::WindowHost& host);
    // The media environment before the attachment is back; the relay server stops.
    ~WindowMediaAttachment();
    WindowMediaAttachment(const WindowMediaAttachment&) = delete;
    WindowMediaAttachment& operator=(const WindowMediaAttachment&) = delete;

    const std::shared_ptr<platform::WindowMediaSurfaces>& surfaces() const { return surfaces_; }
    platform::WindowRemotePlayback& remotePlayback() const { return *remotePlayback_; }
    platform::WindowNowPlaying& nowPlaying() const { return *nowPlaying_; }
    // The loopback address the page loads `asset` through (its origin admitted into the relay with
    // its header fields); nothing for an asset the relay cannot fetch.
    std::optional<platform::URL> pageRoute(const platform::AVURLAsset& asset) const;

private:
    WindowMediaAttachment() = default;
    struct EnvironmentScope;
    std::shared_ptr<halvex::HalvexPageRelay> relay_;
    std::shared_ptr<platform::WindowMediaSurfaces> surfaces_;
    std::unique_ptr<EnvironmentScope> environment_;
    std::shared_ptr<platform::WindowPictureInPicture> pictureInPicture_;
    std::shared_ptr<platform::WindowRemotePlayback> remotePlayback_;
    std::shared_ptr<platform::WindowNowPlaying> nowPlaying_;
    std::shared_ptr<platform::WindowSoundPlayer> sounds_;
};

}  // namespace varnu
