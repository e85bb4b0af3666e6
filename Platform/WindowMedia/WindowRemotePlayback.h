#pragma once
// The route picker on the browser's Remote Playback API (HTMLMediaElement.remote).
//
// The page opens the media channel "remote-playback" when it starts and, where the browser has the
// API, watches the availability of remote playback devices (watchAvailability) and reports each
// change. The route picker's chooser is installed while the bridge lives. It offers no route: the
// browser's remote playback is a prompt of its own (RemotePlayback.prompt()) that the app cannot
// drive as an audio-session route, and Chromium on Linux reports no devices; what the browser
// reports is kept for the app to read. Thread-safe.
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {
class WindowHost;
}

namespace platform {

class WindowRemotePlayback {
public:
    inline static const std::string channelName = "remote-playback";

    struct State {
        bool reported = false;   // a page has reported
        bool supported = false;  // its browser has the Remote Playback API
        bool watching = false;   // watchAvailability is running
        bool available = false;  // a remote playback device is available
        std::string error;       // why watching failed (the browser's error name), if it did
        bool operator==(const State&) const = default;
    };

    // `host` must outlive the bridge.
    static std::shared_ptr<WindowRemotePlayback> make(ui::WindowHost& host);
    ~WindowRemotePlayback();
    State state() const;

    struct Impl;

private:
    WindowRemotePlayback() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
