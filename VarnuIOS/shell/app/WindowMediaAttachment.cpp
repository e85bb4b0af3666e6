/*
 * Builds the window's media parts in order of dependence and takes them down in exact reverse. The
 * relay and the surfaces come first because the playback backend is made from both; the backend is
 * then installed as the media environment, and the bridges and game sounds follow.
 */
#include "VarnuIOS/shell/app/WindowMediaAttachment.h"

#include "HalvexEngine/HalvexPageRelay.h"
#include "Platform/AVFoundation/AVAsset.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/AVFoundation/MPRemoteCommand.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"
#include "Platform/WindowMedia/WindowNowPlaying.h"
#include "Platform/WindowMedia/WindowPictureInPicture.h"
#include "Platform/WindowMedia/WindowPlaybackBackend.h"
#include "Platform/WindowMedia/WindowRemotePlayback.h"
#include "Platform/WindowMedia/WindowSoundPlayer.h"
#include "VarnuIOS/games/sheet/GameAudioController.h"
#include "VarnuIOS/games/sheet/WindowGameAudioOutput.h"

namespace varnu {

// Wraps the environment's scope so that the header can name it without including the AVFoundation
// headers.
struct WindowMediaAttachment::EnvironmentScope {
    platform::AVFoundationEnvironment::Scope scope;
};

std::unique_ptr<WindowMediaAttachment> WindowMediaAttachment::attach(platform::ui::WindowHost& host) {
    // The constructor is private, hence the plain new. Owned from the first step, a half-built
    // attachment is undone by the destructor if a later step throws.
    std::unique_ptr<WindowMediaAttachment> attachment(new WindowMediaAttachment());
    auto& a = *attachment;
    a.relay_ = halvex::HalvexPageRelay::start();
    a.surfaces_ = platform::WindowMediaSurfaces::make(host, platform::systemClock());
    // The route lives in the backend factory, which the environment may hand to players that outlive
    // this attachment: it holds the relay, not the attachment.
    auto route = [relay = a.relay_](const platform::AVURLAsset& asset) {
        return relay->route(asset.url(), asset.httpHeaderFields());
    };
    auto backends = std::make_shared<platform::WindowPlaybackBackendFactory>(
        a.surfaces_, std::make_shared<platform::HLSClientPlayerFactory>(), std::move(route));
    a.environment_ = std::make_unique<EnvironmentScope>(EnvironmentScope{
        platform::AVFoundationEnvironment::install({&platform::systemClock(), backends, a.surfaces_})});
    a.pictureInPicture_ = platform::WindowPictureInPicture::make(host, a.surfaces_);
    a.remotePlayback_ = platform::WindowRemotePlayback::make(host);
    a.nowPlaying_ = platform::WindowNowPlaying::makeFollowingActiveSession(
        host, platform::MPRemoteCommandCenter::sharedCommandCenter());
    // The game sounds play through the page's audio.
    a.sounds_ = platform::WindowSoundPlayer::make(host, platform::mainExecutor());
    GameAudioController::shared().setOutput(std::make_shared<WindowGameAudioOutput>(a.sounds_));
    return attachment;
}

WindowMediaAttachment::~WindowMediaAttachment() {
    // The controller is shared and outlives the attachment, so it lets go of its output before the
    // sound player is released.
    GameAudioController::shared().setOutput(nullptr);
    sounds_.reset();
    nowPlaying_.reset();
    remotePlayback_.reset();
    pictureInPicture_.reset();
    environment_.reset();
    surfaces_.reset();
    // Null when the relay failed to start. The stop is explicit because the backend factory's
    // route may still hold the relay, so releasing this reference alone might not end it.
    if (relay_) relay_->stop();
}

std::optional<platform::URL> WindowMediaAttachment::pageRoute(const platform::AVURLAsset& asset) const {
    return relay_->route(asset.url(), asset.httpHeaderFields());
}

}  // namespace varnu
