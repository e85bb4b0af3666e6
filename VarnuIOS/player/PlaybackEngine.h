#pragma once
// PlaybackEngine: what the playback controller and host use of one playback engine. The app's
// engine is HalvexEngine; an adapter over its facade implements this interface (the facade's
// published values read here, its transport calls forwarded), and the bridge's suites drive a
// scriptable double instead. Main thread only, like the facade.
//
// Reads return the engine's current published value. subscribe() hands `changed` every change of
// any of the values the snapshot is built from (state, clock times, duration, formats, route,
// audio delivery, tracks, phase, flags, titles, chapters, error record) and `cues` every new list
// of subtitle cues; both are called on the main executor, never re-entrantly from a call of this
// interface; the returned handle ends the subscription.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/model/AudioDelivery.h"
#include "HalvexEngine/model/ChapterInfo.h"
#include "HalvexEngine/model/LoadOptions.h"
#include "HalvexEngine/model/PlaybackErrorInfo.h"
#include "HalvexEngine/model/PlaybackPhase.h"
#include "HalvexEngine/model/PlaybackState.h"
#include "HalvexEngine/model/SubtitleCue.h"
#include "HalvexEngine/model/TitleInfo.h"
#include "HalvexEngine/model/TrackInfo.h"
#include "HalvexEngine/model/VideoFormat.h"
#include "HalvexEngine/model/VideoRoute.h"
#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Concurrency/Task.h"

namespace halvex {
class SoftwarePiPSource;
}  // namespace halvex

namespace platform {
class AVPlayerLayer;
class AVPlayer;
class CGImage;
}

namespace varnu {

enum class PlaybackVideoGravity { fit, fill, stretch };

class PlaybackEngine {
public:
    virtual ~PlaybackEngine() = default;

    // --- Published values ---------------------------------------------------------------------
    virtual halvex::PlaybackState state() const = 0;
    virtual halvex::PlaybackPhase playbackPhase() const = 0;
    virtual double currentTime() const = 0;  // seconds on the presentation axis (may be NaN)
    virtual double sourceTime() const = 0;
    virtual std::optional<double> nativePlayerTime() const = 0;  // none without a system player
    virtual double nativePlayerRate() const = 0;
    // Why the system player, told to play, waits (AVPlayer::reasonForWaitingToPlay); none without
    // one, or while it plays or is paused.
    virtual std::optional<std::string> nativePlayerWaitingReason() const { return std::nullopt; }
    virtual double bufferedPosition() const = 0;
    virtual double duration() const = 0;
    virtual halvex::VideoFormat videoFormat() const = 0;
    virtual halvex::VideoFormat sourceVideoFormat() const = 0;
    virtual std::optional<std::int64_t> sourceDVProfile() const = 0;
    virtual std::optional<std::string> sourceContainerFormat() const = 0;
    virtual std::optional<std::string> sourceVideoCodecName() const = 0;
    virtual halvex::VideoRoute videoRoute() const = 0;
    virtual halvex::AudioDelivery audioDelivery() const = 0;
    virtual std::vector<halvex::TrackInfo> audioTracks() const = 0;
    virtual std::vector<halvex::TrackInfo> subtitleTracks() const = 0;
    virtual bool isBuffering() const = 0;
    virtual bool isSeeking() const = 0;
    virtual bool isSessionReady() const = 0;
    virtual bool hasFirstFrameReadyForDisplay() const = 0;
    virtual std::vector<halvex::TitleInfo> discTitles() const = 0;
    virtual std::optional<halvex::TitleInfo> selectedDiscTitle() const = 0;
    virtual std::vector<halvex::ChapterInfo> discChapters() const = 0;
    virtual std::vector<halvex::ChapterInfo> mediaChapters() const = 0;
    virtual std::optional<halvex::PlaybackErrorInfo> errorInfo() const = 0;
    virtual std::optional<int> activeAudioTrackIndex() const = 0;
    virtual float volume() const = 0;

    [[nodiscard]] virtual platform::AnyCancellable subscribe(
        std::function<void()> changed, std::function<void(std::vector<halvex::SubtitleCue>)> cues) = 0;

    // --- Transport --------------------------------------------------------------------------------
    // Loads a URL; throws the engine's load error.
    virtual platform::Task<void> load(std::string url, std::optional<double> startPosition, halvex::LoadOptions options,
                                      std::optional<std::int32_t> audioSourceStreamIndex,
                                      std::optional<int> discTitleID) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop(bool resetDisplayCriteria) = 0;
    virtual void setRate(float rate) = 0;
    virtual void selectAudioTrack(int index, double resumePosition) = 0;
    virtual void setVolume(float volume) = 0;
    virtual void setDeactivatesAudioSessionOnStop(bool deactivates) = 0;
    virtual void setVideoGravity(PlaybackVideoGravity gravity) = 0;
    // The picture's shape as it is shown: width over height of the source with its pixel aspect
    // (0 while unknown), and the gravity last set. The subtitle overlay places cues on the
    // picture's own rectangle with them.
    virtual double pictureAspectRatio() const { return 0; }
    virtual PlaybackVideoGravity videoGravity() const { return PlaybackVideoGravity::fit; }
    // Seeks to `seconds` on the presentation axis; where it lands is what the published values show.
    virtual platform::Task<void> seek(double seconds) = 0;
    // Subtitle, chapter and disc-title choices; return at once (the engine logs what it refuses).
    virtual void selectSubtitleTrack(int index) = 0;
    virtual void clearSubtitle() = 0;
    virtual void selectChapter(int id) = 0;
    virtual void selectDiscTitle(int id) = 0;
    // The system media player the engine drives now (none on the software route or before a load).
    virtual std::shared_ptr<platform::AVPlayer> currentAVPlayer() const = 0;
    virtual void setPictureInPictureActive(bool active) = 0;

    // --- Picture --------------------------------------------------------------------------------
    // The engine's picture goes to the window while bound (the adapter binds its HalvexPlayerView,
    // whose layer is the surface pictureSurface() names); binding again is harmless, unbinding
    // returns the picture to the view bound before.
    virtual void bindView() = 0;
    virtual void unbindView() = 0;
    // The name of the window's media surface that shows the picture now (the page node of the
    // engine's current video layer); empty while the engine has no layer there (before a load, or
    // an engine that draws elsewhere): the window has no channel for such a surface to open.
    virtual std::string pictureSurface() const { return {}; }

    // What a picture-in-picture window can show now: the software path's sample-buffer source, or
    // the system player's layer (none when the engine offers neither).
    virtual std::shared_ptr<halvex::SoftwarePiPSource> softwarePiPSource() const { return nullptr; }
    virtual std::shared_ptr<platform::AVPlayerLayer> nativePlayerLayer() const { return nullptr; }

    // --- Scrub stills -----------------------------------------------------------------------------
    // A still of the picture at `seconds` on the presentation axis for the timeline's preview, at
    // most `maxWidth` pixels wide, decoded from data the engine already holds (never from the
    // network, never on the playing pipeline); none when it holds nothing there or cannot decode.
    // The caller's task resumes on its own executor; the decoding runs elsewhere. Never throws.
    virtual platform::Task<std::shared_ptr<const platform::CGImage>> scrubThumbnail(double seconds, int maxWidth) {
        (void)seconds;
        (void)maxWidth;
        co_return nullptr;
    }
};

}  // namespace varnu
