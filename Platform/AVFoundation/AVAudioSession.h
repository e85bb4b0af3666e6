#pragma once
// The app's audio session stand-in: category, mode, route-sharing policy, activation, output
// channel counts and the current route, recorded as the engine sets and reads them. Interruptions
// and route changes are fired by whoever plays the system here (a test; the window host when the
// page's audio output changes), and reach observers as the platform's notifications on
// NotificationCenter::defaultCenter() with the session as object. Headless, the route is the
// built-in speaker (two channels) and no external route exists. One process-wide instance;
// thread-safe.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/NSError.h"

namespace platform {

inline constexpr std::string_view AVAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline constexpr std::string_view AVAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline constexpr std::string_view AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr std::string_view AVAudioSessionCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
inline constexpr std::string_view AVAudioSessionModeDefault = "AVAudioSessionModeDefault";
inline constexpr std::string_view AVAudioSessionModeMoviePlayback = "AVAudioSessionModeMoviePlayback";
inline constexpr std::string_view AVAudioSessionModeSpokenAudio = "AVAudioSessionModeSpokenAudio";

enum class AVAudioSessionRouteSharingPolicy {
    defaultPolicy = 0,
    longFormAudio = 1,
    independent = 2,
    longFormVideo = 3
};
enum class AVAudioSessionSetActiveOptions : std::uint32_t { none = 0, notifyOthersOnDeactivation = 1 };
using AVAudioSessionCategoryOptions = std::uint32_t;

inline constexpr std::string_view AVAudioSessionPortBuiltInSpeaker = "Speaker";
inline constexpr std::string_view AVAudioSessionPortHeadphones = "Headphones";
inline constexpr std::string_view AVAudioSessionPortHDMI = "HDMI";
inline constexpr std::string_view AVAudioSessionPortAirPlay = "AirPlay";
inline constexpr std::string_view AVAudioSessionPortBluetoothA2DP = "BluetoothA2DPOutput";

struct AVAudioSessionChannelDescription {
    std::string channelName;
    int channelNumber = 0;
    bool operator==(const AVAudioSessionChannelDescription&) const = default;
};

struct AVAudioSessionPortDescription {
    std::string portType;
    std::string portName;
    std::string uid;
    std::vector<AVAudioSessionChannelDescription> channels;
    bool operator==(const AVAudioSessionPortDescription&) const = default;
};

struct AVAudioSessionRouteDescription {
    std::vector<AVAudioSessionPortDescription> inputs;
    std::vector<AVAudioSessionPortDescription> outputs;
    bool hasOutput(std::string_view portType) const;
    bool hasAirPlayOutput() const { return hasOutput(AVAudioSessionPortAirPlay); }
    bool operator==(const AVAudioSessionRouteDescription&) const = default;

    // The built-in speaker with two channels: the route of a headless run.
    static AVAudioSessionRouteDescription builtInSpeaker();
};

inline constexpr std::string_view AVAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline constexpr std::string_view AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
inline constexpr std::string_view AVAudioSessionMediaServicesWereResetNotification =
    "AVAudioSessionMediaServicesWereResetNotification";
// User-info keys (unsigned integers; read them with unsignedInUserInfo).
inline constexpr std::string_view AVAudioSessionInterruptionTypeKey =
    "AVAudioSessionInterruptionTypeKey";  // 1 began, 0 ended
inline constexpr std::string_view AVAudioSessionInterruptionOptionKey =
    "AVAudioSessionInterruptionOptionKey";  // bit 0: should resume
inline constexpr std::string_view AVAudioSessionInterruptionReasonKey = "AVAudioSessionInterruptionReasonKey";
inline constexpr std::string_view AVAudioSessionRouteChangeReasonKey = "AVAudioSessionRouteChangeReasonKey";
constexpr std::uint64_t AVAudioSessionInterruptionTypeBegan = 1;
constexpr std::uint64_t AVAudioSessionInterruptionTypeEnded = 0;
constexpr std::uint64_t AVAudioSessionInterruptionOptionShouldResume = 1;
enum class AVAudioSessionRouteChangeReason : std::uint64_t {
    unknown = 0,
    newDeviceAvailable = 1,
    oldDeviceUnavailable = 2,
    categoryChange = 3,
    override = 4,
    wakeFromSleep = 6,
    noSuitableRouteForCategory = 7,
    routeConfigurationChange = 8,
};

inline constexpr std::string_view AVAudioSessionErrorDomain = "NSOSStatusErrorDomain";
constexpr long AVAudioSessionErrorCodeIsBusy = 560030580;  // '!act'
constexpr long AVAudioSessionErrorCodeCannotInterruptOthers = 560557684;

class AVAudioSession {
public:
    static AVAudioSession& sharedInstance();

    // Each setter answers the error that stops it (nothing on success).
    std::optional<NSError> setCategory(std::string_view category, std::string_view mode,
                                       AVAudioSessionRouteSharingPolicy policy,
                                       AVAudioSessionCategoryOptions options = 0);
    std::string category() const;
    std::string mode() const;
    AVAudioSessionRouteSharingPolicy routeSharingPolicy() const;
    AVAudioSessionCategoryOptions categoryOptions() const;
    std::optional<NSError> setSupportsMultichannelContent(bool supports);
    bool supportsMultichannelContent() const;
    std::optional<NSError> setActive(bool active,
                                     AVAudioSessionSetActiveOptions options = AVAudioSessionSetActiveOptions::none);
    bool isActive() const;

    bool isOtherAudioPlaying() const;
    bool secondaryAudioShouldBeSilencedHint() const;

    // Channels: the route's first output decides the maximum; the preference is kept within it.
    int outputNumberOfChannels() const;
    int maximumOutputNumberOfChannels() const;
    int preferredOutputNumberOfChannels() const;
    std::optional<NSError> setPreferredOutputNumberOfChannels(int count);

    AVAudioSessionRouteDescription currentRoute() const;

    // ---- the system's side (tests, the window host) ----
    // Replaces the route and posts the route-change notification with `reason`.
    void changeRoute(AVAudioSessionRouteDescription route, AVAudioSessionRouteChangeReason reason);
    // Posts an interruption: began (the session is inactive meanwhile) or ended (with the options).
    void beginInterruption(std::uint64_t reason = 0);
    void endInterruption(bool shouldResume);
    void setOtherAudioPlaying(bool playing);
    void setSecondaryAudioShouldBeSilencedHint(bool hint);
    // The next call of `operation` ("setCategory", "setActive", "setSupportsMultichannelContent",
    // "setPreferredOutputNumberOfChannels") fails with `error`.
    void failNext(std::string_view operation, NSError error);
    // Calls so far (operation names with their argument, "setActive(false)"), oldest first.
    std::vector<std::string> recordedCalls() const;
    // Back to a fresh session (tests of the process-wide instance).
    void reset();

private:
    AVAudioSession();
    std::optional<NSError> takeFailure(std::string_view operation);

    mutable std::mutex lock_;
    std::string category_{AVAudioSessionCategorySoloAmbient};
    std::string mode_{AVAudioSessionModeDefault};
    AVAudioSessionRouteSharingPolicy policy_ = AVAudioSessionRouteSharingPolicy::defaultPolicy;
    AVAudioSessionCategoryOptions options_ = 0;
    bool multichannel_ = false;
    bool active_ = false;
    bool otherAudioPlaying_ = false;
    bool silenceHint_ = false;
    int preferredChannels_ = 0;
    AVAudioSessionRouteDescription route_;
    std::vector<std::pair<std::string, NSError>> failures_;
    std::vector<std::string> calls_;
};

}  // namespace platform
