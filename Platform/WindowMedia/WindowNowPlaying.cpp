/*
 * Turns what a now-playing centre holds into one JSON snapshot for the page, and turns the page's
 * action reports back into remote commands. Each send rebuilds the whole message from the centre
 * and the commands, so change listeners, a page attaching and an explicit publish() all end in the
 * same call. Callbacks hold the shared state weakly and do nothing once it is gone. In following
 * mode a mutex guards which session is shown, and the centre given at creation serves as the
 * fallback when there is none.
 */
#include "Platform/WindowMedia/WindowNowPlaying.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "Platform/AVFoundation/MPNowPlaying.h"
#include "Platform/AVFoundation/MPRemoteCommand.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/UI/WindowMediaChannel.h"

namespace platform {
namespace {

using json = nlohmann::json;

constexpr std::size_t maximumText = 1024;           // a title, artist or album longer than this is cut
// Compared with the length of the whole URL text, prefix and encoding included, so a base64
// picture can hold about 192 KiB of image data.
constexpr std::size_t maximumArtwork = 256 * 1024;  // bytes of a data: image
constexpr double maximumSkip = 3600;                // seconds a page may ask to skip at once

// Cuts by bytes, then backs up to a character boundary, because json::dump() throws on text that
// is not valid UTF-8. If byte 1024 falls after the first two bytes of a three-byte character, the
// loop removes the continuation byte and the line after it the lead byte. A multi-byte character
// that ends exactly at the limit goes too, so the result can be a few bytes shorter than the
// limit.
std::string cut(std::string text) {
    if (text.size() <= maximumText) return text;
    text.resize(maximumText);
    // Not inside a UTF-8 sequence.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80)) text.pop_back();
    return text;
}

bool isLoopbackHTTP(const std::string& url) {
    for (const char* prefix : {"http://127.0.0.1", "https://127.0.0.1", "http://localhost", "https://localhost",
                               "http://[::1]", "https://[::1]"}) {
        const std::string p = prefix;
        if (url.rfind(p, 0) != 0) continue;
        // The prefix alone would also match a longer host name: "localhostess" has 'e' next and is
        // refused, while a port or a path goes on with ':' or '/'. A URL that ends right after the
        // host counts as if '/' followed.
        const char next = url.size() > p.size() ? url[p.size()] : '/';
        if (next == '/' || next == ':') return true;
    }
    return false;
}

// Quotes, backslashes, spaces and line breaks rule out either kind of address before its length is
// looked at. The large limit applies to data: images, 2048 bytes to the rest.
bool showableArtwork(const std::string& url) {
    if (url.find_first_of("\r\n\"\\ ") != std::string::npos) return false;
    if (url.rfind("data:image/", 0) == 0) return url.size() <= maximumArtwork;
    return url.size() <= 2048 && isLoopbackHTTP(url);
}

// A missing key, a value that is no number, and NaN or infinity all come back as nullopt, so
// callers have one case to handle. JSON has no form for non-finite numbers; the library would
// write them as null.
std::optional<double> finiteNumber(const MediaDictionary& info, std::string_view key) {
    const MediaValue* v = info.value(key);
    if (!v) return std::nullopt;
    auto d = v->asDouble();
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
}

// The same for a field of a page's report. A number sent as a string, such as "10", counts as
// missing.
std::optional<double> finiteNumber(const json& value, const char* key) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    const double d = it->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace

struct WindowNowPlaying::Impl : std::enable_shared_from_this<Impl>, ui::WindowMediaChannel::Listener {
    MPNowPlayingInfoCenter* center = nullptr;  // a fixed centre, or the fallback of a followed session
    MPRemoteCommandCenter* commands = nullptr;
    std::shared_ptr<ui::WindowMediaChannel> channel;
    std::mutex followLock;
    std::shared_ptr<void> observation;            // of the centre shown (under followLock)
    std::weak_ptr<MPNowPlayingSession> followed;  // the active session whose centre is shown
    std::shared_ptr<void> activeObservation;      // following: active session changes

    // An enabled command without targets does not count: the page would offer a button that
    // nothing answers.
    static bool handles(MPRemoteCommand& command) { return command.isEnabled() && command.hasTargets(); }

    // Shows the active session's centre from now on (following only).
    void follow() {
        // Runs once at creation and again at each change of the active session. Assigning the new
        // observation releases the previous centre's token, so changes there no longer cause a
        // send. The lock ends before publish(), because message() takes the same non-recursive
        // mutex.
        auto session = MPNowPlayingSession::active();
        std::weak_ptr<Impl> weak = weak_from_this();
        auto changed = [weak] {
            if (auto self = weak.lock()) self->publish();
        };
        {
            std::lock_guard guard(followLock);
            followed = session;
            observation = (session ? session->nowPlayingInfoCenter() : *center).observeChanges(changed);
        }
        publish();
    }

    json message() {
        std::shared_ptr<MPNowPlayingSession> session;
        {
            std::lock_guard guard(followLock);
            // The strong pointer keeps the session, and with it the centre used by reference
            // below, alive until the message is built. An ended session, or a bridge that follows
            // none, gives the fallback centre.
            session = followed.lock();
        }
        MPNowPlayingInfoCenter& shown = session ? session->nowPlayingInfoCenter() : *center;
        return message(shown);
    }

    // Builds the complete state. Without now-playing info, metadata and position stay null, which
    // differs from metadata present with an empty artwork list.
    json message(MPNowPlayingInfoCenter& shown) {
        const auto info = shown.nowPlayingInfo();
        json out{{"type", "nowPlaying"}, {"metadata", nullptr}, {"position", nullptr}};
        std::optional<double> rate;
        if (info) {
            json metadata = json::object();
            auto text = [&](std::string_view key, const char* name) {
                if (const std::string* s = info->string(key)) metadata[name] = cut(*s);
            };
            text(MPMediaItemPropertyTitle, "title");
            text(MPMediaItemPropertyArtist, "artist");
            text(MPMediaItemPropertyAlbumTitle, "album");
            json artwork = json::array();
            if (const std::string* s = info->string(MPMediaItemPropertyArtwork); s && showableArtwork(*s)) {
                artwork.push_back({{"src", *s}});
            }
            metadata["artwork"] = artwork;
            out["metadata"] = metadata;
            rate = finiteNumber(*info, MPNowPlayingInfoPropertyPlaybackRate);
            const auto duration = finiteNumber(*info, MPMediaItemPropertyPlaybackDuration);
            const auto elapsed = finiteNumber(*info, MPNowPlayingInfoPropertyElapsedPlaybackTime);
            // The test also upholds std::clamp's precondition that the lower bound is not above
            // the upper. With a duration of 200, an elapsed time of 205 is sent as 200 and a
            // missing one as 0.
            if (duration && *duration >= 0) {
                // The browser refuses a position past the duration, a negative one or a zero rate.
                const double position = std::clamp(elapsed.value_or(0), 0.0, *duration);
                // A paused item's rate of 0 goes out as 1; the separate "state" field is what
                // tells the page that it is paused.
                const double r = rate && *rate != 0 ? *rate : 1.0;
                out["position"] = {{"duration", *duration}, {"position", position}, {"playbackRate", r}};
            }
        }
        std::string state = "none";
        switch (shown.playbackState()) {
            case MPNowPlayingPlaybackState::playing: state = "playing"; break;
            case MPNowPlayingPlaybackState::paused:
            case MPNowPlayingPlaybackState::stopped:
            case MPNowPlayingPlaybackState::interrupted: state = "paused"; break;
            case MPNowPlayingPlaybackState::unknown:
                // With no explicit state the rate decides: non-zero means playing, zero or missing
                // means paused. Without info the state stays "none".
                if (info) state = rate && *rate != 0 ? "playing" : "paused";
                break;
        }
        out["state"] = state;
        json actions = json::array();
        // A toggle command stands in for both directions, so an app that handles just the toggle
        // still gets a play and a pause action. mediaChannelReported() makes the matching choice
        // on the way back.
        const bool toggle = handles(commands->togglePlayPauseCommand);
        if (toggle || handles(commands->playCommand)) actions.push_back("play");
        if (toggle || handles(commands->pauseCommand)) actions.push_back("pause");
        if (handles(commands->stopCommand)) actions.push_back("stop");
        if (handles(commands->changePlaybackPositionCommand)) actions.push_back("seekto");
        if (handles(commands->skipForwardCommand)) actions.push_back("seekforward");
        if (handles(commands->skipBackwardCommand)) actions.push_back("seekbackward");
        out["actions"] = actions;
        return out;
    }

    // The result of the send is not looked at: the next change or the next page to attach brings a
    // full snapshot again.
    void publish() { channel->send(ui::WindowMediaChannel::Kind::control, message().dump()); }

    void mediaChannelAttached() override { publish(); }

    // The browser's action (outside input): the command it stands for, on the main executor.
    void mediaChannelReported(std::string_view report) override {
        if (report.size() > 4096) return;
        // With exceptions turned off, malformed text yields a discarded value, which the object
        // test below rejects.
        const json value = json::parse(report, nullptr, false);
        if (!value.is_object()) return;
        auto it = value.find("action");
        if (it == value.end() || !it->is_string()) return;
        const std::string action = it->get<std::string>();
        MPRemoteCommand* command = nullptr;
        MPRemoteCommandEvent event;
        // Prefers the direct command and otherwise takes the toggle, so "pause" from the page
        // reaches the toggle command when pause has no handler.
        auto playOrToggle = [&](MPRemoteCommand& direct) {
            return handles(direct) ? &direct : &commands->togglePlayPauseCommand;
        };
        if (action == "play") {
            command = playOrToggle(commands->playCommand);
        } else if (action == "pause") {
            command = playOrToggle(commands->pauseCommand);
        } else if (action == "stop") {
            command = &commands->stopCommand;
        } else if (action == "seekto") {
            const auto at = finiteNumber(value, "seekTime");
            if (!at || *at < 0) return;
            event.positionTime = *at;
            command = &commands->changePlaybackPositionCommand;
        } else if (action == "seekforward" || action == "seekbackward") {
            const bool forward = action == "seekforward";
            command = forward ? &commands->skipForwardCommand : &commands->skipBackwardCommand;
            auto offset = finiteNumber(value, "seekOffset");
            // A missing, zero, negative or overlong offset is replaced, not refused. With
            // preferred intervals {30}, an offset of 10 is used as it is, 5000 becomes 30, and
            // with no intervals it becomes 15.
            if (!offset || *offset <= 0 || *offset > maximumSkip) {
                const auto intervals = command->preferredIntervals();
                offset = intervals.empty() ? 15.0 : intervals.front();
            }
            event.interval = *offset;
        } else {
            return;
        }
        // The job carries a copy of the event but a plain pointer to the command, so the command
        // centre must still exist when the job runs.
        mainExecutor().enqueue(Job([command, event] { command->send(event); }));
    }
};

std::shared_ptr<WindowNowPlaying> WindowNowPlaying::make(ui::WindowHost& host, MPNowPlayingInfoCenter& center,
                                                         MPRemoteCommandCenter& commands) {
    std::shared_ptr<WindowNowPlaying> bridge(new WindowNowPlaying());
    auto impl = std::make_shared<Impl>();
    impl->center = &center;
    impl->commands = &commands;
    impl->channel = host.mediaChannel(channelName);
    // The observation made below is held by the same object, so a strong capture here would form a
    // cycle and keep it alive for good.
    std::weak_ptr<Impl> weak = impl;
    auto changed = [weak] {
        if (auto self = weak.lock()) self->publish();
    };
    {
        std::lock_guard guard(impl->followLock);
        impl->observation = center.observeChanges(changed);
    }
    for (auto* command : commands.commands()) command->setChangeListener(changed);
    impl->channel->setListener(impl);
    bridge->impl_ = impl;
    // Covers a page that opened the channel before the listener was set and for which no attach
    // call would come.
    if (impl->channel->isAttached()) impl->publish();
    return bridge;
}

std::shared_ptr<WindowNowPlaying> WindowNowPlaying::makeFollowingActiveSession(ui::WindowHost& host,
                                                                               MPRemoteCommandCenter& commands) {
    // The default centre becomes the fallback. Its observation from make() lasts until follow()
    // replaces it.
    auto bridge = make(host, MPNowPlayingInfoCenter::defaultCenter(), commands);
    auto& impl = bridge->impl_;
    std::weak_ptr<Impl> weak = impl;
    impl->activeObservation = MPNowPlayingSession::observeActiveSession([weak] {
        if (auto self = weak.lock()) self->follow();
    });
    // Called after the observer is registered, so a session that becomes active in between is not
    // missed.
    impl->follow();
    return bridge;
}

WindowNowPlaying::~WindowNowPlaying() {
    // Incoming calls are cut off first. The session observer goes before the centre's observation,
    // since follow() would otherwise install a new one after the reset; in a bridge from make() it
    // is empty and the reset does nothing.
    impl_->channel->setListener({});
    for (auto* command : impl_->commands->commands()) command->setChangeListener(nullptr);
    impl_->activeObservation.reset();
    std::lock_guard guard(impl_->followLock);
    impl_->observation.reset();
}

void WindowNowPlaying::publish() { impl_->publish(); }

}  // namespace platform
