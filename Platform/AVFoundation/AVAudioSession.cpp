/*
 * Models the audio session as in-process state: setters store what was asked, and getters answer
 * from it under one lock. The configuring calls log themselves first, then return an error queued
 * for them by failNext(), and only then change state, so a refused call is logged but has no
 * effect. Route changes and interruptions are driven from outside through changeRoute(),
 * beginInterruption() and endInterruption(), which post their notification after the lock is
 * released. The channel counts derive from the first output of the current route.
 */
#include "Platform/AVFoundation/AVAudioSession.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Platform/AVFoundation/AVNotifications.h"

namespace platform {

bool AVAudioSessionRouteDescription::hasOutput(std::string_view portType) const {
    return std::any_of(outputs.begin(), outputs.end(), [&](const auto& port) { return port.portType == portType; });
}

// The route a session starts with and returns to on reset(). Its two channels make the maximum
// output channel count 2.
AVAudioSessionRouteDescription AVAudioSessionRouteDescription::builtInSpeaker() {
    AVAudioSessionRouteDescription route;
    route.outputs.push_back(
        {std::string(AVAudioSessionPortBuiltInSpeaker), "Speaker", "Speaker", {{"Speaker 1", 1}, {"Speaker 2", 2}}});
    return route;
}

AVAudioSession& AVAudioSession::sharedInstance() {
    // Lives for the process: pool threads may still set it up while the process exits.
    static auto* session = new AVAudioSession();
    return *session;
}

AVAudioSession::AVAudioSession() : route_(AVAudioSessionRouteDescription::builtInSpeaker()) {}

// The caller must hold lock_. The oldest error queued under exactly this name is removed and
// returned, so each one fails a single call: with two queued for "setActive", the first two calls
// fail in that order and the third succeeds.
std::optional<NSError> AVAudioSession::takeFailure(std::string_view operation) {
    auto found = std::find_if(failures_.begin(), failures_.end(), [&](const auto& f) { return f.first == operation; });
    if (found == failures_.end()) return std::nullopt;
    NSError error = found->second;
    failures_.erase(found);
    return error;
}

std::optional<NSError> AVAudioSession::setCategory(std::string_view category, std::string_view mode,
                                                   AVAudioSessionRouteSharingPolicy policy,
                                                   AVAudioSessionCategoryOptions options) {
    std::lock_guard guard(lock_);
    // Logged before the failure check, so recordedCalls() shows refused attempts too. Policy and
    // options are stored but do not appear in the entry.
    calls_.push_back("setCategory(" + std::string(category) + ", " + std::string(mode) + ")");
    if (auto error = takeFailure("setCategory")) return error;
    category_ = std::string(category);
    mode_ = std::string(mode);
    policy_ = policy;
    options_ = options;
    return std::nullopt;
}

std::string AVAudioSession::category() const {
    std::lock_guard guard(lock_);
    return category_;
}

std::string AVAudioSession::mode() const {
    std::lock_guard guard(lock_);
    return mode_;
}

AVAudioSessionRouteSharingPolicy AVAudioSession::routeSharingPolicy() const {
    std::lock_guard guard(lock_);
    return policy_;
}

AVAudioSessionCategoryOptions AVAudioSession::categoryOptions() const {
    std::lock_guard guard(lock_);
    return options_;
}

std::optional<NSError> AVAudioSession::setSupportsMultichannelContent(bool supports) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::string("setSupportsMultichannelContent(") + (supports ? "true" : "false") + ")");
    if (auto error = takeFailure("setSupportsMultichannelContent")) return error;
    multichannel_ = supports;
    return std::nullopt;
}

bool AVAudioSession::supportsMultichannelContent() const {
    std::lock_guard guard(lock_);
    return multichannel_;
}

std::optional<NSError> AVAudioSession::setActive(bool active, AVAudioSessionSetActiveOptions options) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::string("setActive(") + (active ? "true" : "false") +
                     (options == AVAudioSessionSetActiveOptions::notifyOthersOnDeactivation ? ", notifyOthers" : "") +
                     ")");
    // On a queued failure active_ keeps its value, so a refused deactivation leaves the session
    // active.
    if (auto error = takeFailure("setActive")) return error;
    active_ = active;
    return std::nullopt;
}

bool AVAudioSession::isActive() const {
    std::lock_guard guard(lock_);
    return active_;
}

bool AVAudioSession::isOtherAudioPlaying() const {
    std::lock_guard guard(lock_);
    return otherAudioPlaying_;
}

bool AVAudioSession::secondaryAudioShouldBeSilencedHint() const {
    std::lock_guard guard(lock_);
    return silenceHint_;
}

int AVAudioSession::maximumOutputNumberOfChannels() const {
    std::lock_guard guard(lock_);
    // A route may have no outputs, and front() on an empty list would be undefined. Further
    // outputs do not add to the count.
    if (route_.outputs.empty()) return 0;
    return static_cast<int>(route_.outputs.front().channels.size());
}

int AVAudioSession::outputNumberOfChannels() const {
    // maximumOutputNumberOfChannels() takes lock_ itself, so it has to finish before the guard
    // below.
    const int maximum = maximumOutputNumberOfChannels();
    std::lock_guard guard(lock_);
    if (maximum == 0) return 0;
    // Without a preference the output runs in stereo where the route has two channels or more.
    const int wanted = preferredChannels_ > 0 ? preferredChannels_ : std::min(2, maximum);
    return std::min(wanted, maximum);
}

int AVAudioSession::preferredOutputNumberOfChannels() const {
    std::lock_guard guard(lock_);
    return preferredChannels_;
}

std::optional<NSError> AVAudioSession::setPreferredOutputNumberOfChannels(int count) {
    // Read before the guard, as this call locks too.
    const int maximum = maximumOutputNumberOfChannels();
    std::lock_guard guard(lock_);
    calls_.push_back("setPreferredOutputNumberOfChannels(" + std::to_string(count) + ")");
    if (auto error = takeFailure("setPreferredOutputNumberOfChannels")) return error;
    // On the built-in speaker 1 and 2 are accepted and 3 is refused, keeping the earlier
    // preference. A route without outputs has a maximum of 0 and refuses every count. An error
    // from failNext() comes before this check.
    if (count < 1 || count > maximum) {
        return NSError(std::string(AVAudioSessionErrorDomain), -50, "The preferred channel count is out of range.");
    }
    preferredChannels_ = count;
    return std::nullopt;
}

AVAudioSessionRouteDescription AVAudioSession::currentRoute() const {
    std::lock_guard guard(lock_);
    return route_;
}

void AVAudioSession::changeRoute(AVAudioSessionRouteDescription route, AVAudioSessionRouteChangeReason reason) {
    {
        std::lock_guard guard(lock_);
        route_ = std::move(route);
        // Computed in place because lock_ is already held here and maximumOutputNumberOfChannels()
        // would take it again.
        const int maximum = route_.outputs.empty() ? 0 : static_cast<int>(route_.outputs.front().channels.size());
        // A preference of 6 becomes 2 on a move to a stereo route and stays 2 on a later return to
        // a wider one. A route without outputs lowers it to 0, which reads as no preference.
        if (preferredChannels_ > maximum) preferredChannels_ = maximum;
    }
    // Posted outside the lock, with the new route in place, so an observer that asks for
    // currentRoute() during the post gets that route and does not block.
    postMediaNotification(AVAudioSessionRouteChangeNotification, this,
                          UserInfo(JSON{
                              {std::string(AVAudioSessionRouteChangeReasonKey), static_cast<std::uint64_t>(reason)}}));
}

void AVAudioSession::beginInterruption(std::uint64_t reason) {
    {
        std::lock_guard guard(lock_);
        // The session is already inactive when observers hear of the interruption.
        active_ = false;
    }
    postMediaNotification(AVAudioSessionInterruptionNotification, this,
                          UserInfo(JSON{{std::string(AVAudioSessionInterruptionTypeKey),
                                         AVAudioSessionInterruptionTypeBegan},
                                        {std::string(AVAudioSessionInterruptionReasonKey), reason}}));
}

// The session is not reactivated here: active_ stays as it is until someone calls setActive(true).
// The flag only tells observers whether resuming is suggested.
void AVAudioSession::endInterruption(bool shouldResume) {
    const std::uint64_t options = shouldResume ? AVAudioSessionInterruptionOptionShouldResume : 0;
    postMediaNotification(AVAudioSessionInterruptionNotification, this,
                          UserInfo(JSON{{std::string(AVAudioSessionInterruptionTypeKey),
                                         AVAudioSessionInterruptionTypeEnded},
                                        {std::string(AVAudioSessionInterruptionOptionKey), options}}));
}

void AVAudioSession::setOtherAudioPlaying(bool playing) {
    std::lock_guard guard(lock_);
    otherAudioPlaying_ = playing;
}

void AVAudioSession::setSecondaryAudioShouldBeSilencedHint(bool hint) {
    std::lock_guard guard(lock_);
    silenceHint_ = hint;
}

// Errors queue up per operation name and wait until a call of that name takes them or reset()
// drops them. A name that no configuring call uses is never taken.
void AVAudioSession::failNext(std::string_view operation, NSError error) {
    std::lock_guard guard(lock_);
    failures_.emplace_back(std::string(operation), std::move(error));
}

std::vector<std::string> AVAudioSession::recordedCalls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

// Also discards errors still queued and the call log, so nothing carries over to the next use of
// the shared instance. The route goes back to the speaker without a route change notification.
void AVAudioSession::reset() {
    std::lock_guard guard(lock_);
    category_ = std::string(AVAudioSessionCategorySoloAmbient);
    mode_ = std::string(AVAudioSessionModeDefault);
    policy_ = AVAudioSessionRouteSharingPolicy::defaultPolicy;
    options_ = 0;
    multichannel_ = false;
    active_ = false;
    otherAudioPlaying_ = false;
    silenceHint_ = false;
    preferredChannels_ = 0;
    route_ = AVAudioSessionRouteDescription::builtInSpeaker();
    failures_.clear();
    calls_.clear();
}

}  // namespace platform
