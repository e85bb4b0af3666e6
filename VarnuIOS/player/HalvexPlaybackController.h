#pragma once
// HalvexPlaybackController: the app's handle on one playback engine. It makes one engine for its
// whole life, mirrors the engine's published state into one VarnuPlaybackSnapshot for the screens,
// loads plain URLs, and refuses the engine's software decoding route: a load or a refresh that
// finds it stops the engine and reports a fixed failure. It writes the playback diagnostics lines
// (a first-frame timing line per load; clock lines with "--playback-diagnostics").
// Owned by the playback host (active and candidate) or the local-media player view; the main
// executor only. Callers reach the engine through `engine` for transport.
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/player/PlaybackEngine.h"
#include "VarnuIOS/player/VarnuPlaybackSnapshot.h"

namespace varnu {

// The bridge's own failure; its message is what the member is shown.
class HalvexPlaybackControllerError : public std::exception {
public:
    explicit HalvexPlaybackControllerError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

// A marker of what the picture-in-picture host holds on to.
class VarnuPlaybackSession {
public:
    virtual ~VarnuPlaybackSession() = default;
};

class HalvexPlaybackController : public VarnuPlaybackSession,
                                 public std::enable_shared_from_this<HalvexPlaybackController> {
public:
    // Makes an engine or throws (the error's text is the startup error). The app installs the
    // factory of its engine adapter once at launch; without one every controller has no engine.
    using EngineFactory = std::function<std::unique_ptr<PlaybackEngine>()>;
    static void setEngineFactory(EngineFactory factory);
    // The process's launch arguments ("--playback-diagnostics" switches the diagnostics lines on).
    static void setLaunchArguments(std::vector<std::string> arguments);
    static constexpr const char* softwareRouteRefusal = "当前视频无法使用原生硬解，已阻止软件视频解码回退";
    static constexpr const char* softwareRouteLatch =
        "原生播放首段准备失败，已阻止软件视频解码回退。请重试或切换片源。";

    static std::shared_ptr<HalvexPlaybackController> make(platform::Clock* clock = nullptr);
    ~HalvexPlaybackController() override;

    std::unique_ptr<PlaybackEngine> engine;
    platform::Published<VarnuPlaybackSnapshot> snapshot;
    platform::Published<std::vector<halvex::SubtitleCue>> subtitleCues;
    platform::Published<std::optional<std::string>> startupError;
    std::vector<platform::AnyCancellable> cancellables;
    double lastValidPosition = 0;
    // When the current load began, on the clock's uptime: the first frame's timing line measures from
    // here (a wall clock set back or forward mid-load would bend the figure).
    std::optional<platform::Clock::Duration> timingStarted;
    bool loggedFirstFrame = false;
    std::optional<std::string> hardwareRouteFailure;
    std::chrono::steady_clock::time_point lastClockDiagnosticAt = std::chrono::steady_clock::time_point::min();

    void observeEngine();
    // Throws HalvexPlaybackControllerError (no engine, software route) or the engine's load error.
    platform::Task<void> load(std::string url, std::map<std::string, std::string> headers,
                              std::optional<double> startPosition);
    void refreshSnapshot();

    // The options of a load of `url` (disc profile, native HLS) before the caller's own choices.
    static halvex::LoadOptions loadOptions(const std::string& url, std::map<std::string, std::string> headers);
    platform::Clock& clock() const { return *clock_; }

private:
    explicit HalvexPlaybackController(platform::Clock* clock);
    void initialise();
    platform::Clock* clock_;
};

}  // namespace varnu
