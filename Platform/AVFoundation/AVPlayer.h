#pragma once
// The system media player stand-in: plays one current item at a time through the playback backend
// that the installed factory makes for it (AVPlaybackBackend.h), at a requested rate, with time
// observers on the item's timeline, volume, media selection and external-playback flags. Observable
// properties follow the platform's key-value observing (KeyValueProperty.h). The picture goes to
// the player's layers (AVPlayerLayer), the sound to the player's audio sink.
//
// Used from one thread (the main thread in the app); backends report from any thread, and the
// observable properties and current time may be read anywhere. Owned through std::shared_ptr.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/KeyValueProperty.h"
#include "Platform/AVFoundation/MediaSinks.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Media/CMTime.h"

namespace platform {

class AVPlaybackBackend;
class AVPlaybackBackendFactory;
class AVPlayerLayer;

class AVPlayer : public std::enable_shared_from_this<AVPlayer> {
public:
    // A player under the current environment (clock, backend factory, surfaces).
    static std::shared_ptr<AVPlayer> make(std::shared_ptr<AVPlayerItem> item = nullptr);
    ~AVPlayer();
    AVPlayer(const AVPlayer&) = delete;
    AVPlayer& operator=(const AVPlayer&) = delete;

    // Observable state.
    KeyValueProperty<std::shared_ptr<AVPlayerItem>, AVPlayer> currentItem;
    KeyValueProperty<float, AVPlayer> rate{0.0f};
    KeyValueProperty<AVPlayerTimeControlStatus, AVPlayer> timeControlStatus{AVPlayerTimeControlStatus::paused};
    KeyValueProperty<std::optional<std::string>, AVPlayer> reasonForWaitingToPlay;
    KeyValueProperty<bool, AVPlayer> isExternalPlaybackActive{false};
    KeyValueProperty<float, AVPlayer> volume{1.0f};
    KeyValueProperty<bool, AVPlayer> isMuted{false};

    // A null item empties the player. An item current in another player is refused (false).
    bool replaceCurrentItem(std::shared_ptr<AVPlayerItem> item);

    void play();   // rate = defaultRate
    void pause();  // rate = 0
    void setRate(float rate);
    void playImmediately(float rate);
    float defaultRate() const;
    void setDefaultRate(float rate);  // 0 is taken as 1
    void setVolume(float volume);
    void setMuted(bool muted);

    // The current item's time (zero without an item).
    CMTime currentTime() const;
    // Seeks the current item. `completion(finished)` runs once on `queue` (none: any thread);
    // without an item it runs with false.
    void seek(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter, std::function<void(bool)> completion = {},
              Executor* queue = nullptr);
    void seek(CMTime time, std::function<void(bool)> completion = {}, Executor* queue = nullptr);
    void cancelPendingPrerolls();

    // Time observers: `block(time)` on `queue` (none: the clock's thread). Periodic observers run
    // every `interval` of item time while playing, and once on every start, stop, seek and item
    // change. Boundary observers run when playback crosses one of `times` going forward (not when
    // a seek jumps over it).
    using TimeObserverToken = std::shared_ptr<void>;
    TimeObserverToken addPeriodicTimeObserver(CMTime interval, Executor* queue, std::function<void(CMTime)> block);
    TimeObserverToken addBoundaryTimeObserver(std::vector<CMTime> times, Executor* queue, std::function<void()> block);
    void removeTimeObserver(const TimeObserverToken& token);

    // Flags recorded for hosts and the route logic; external playback starts when the audio
    // session's route gains an AirPlay output while allowed.
    bool allowsExternalPlayback() const;
    void setAllowsExternalPlayback(bool allows);
    bool usesExternalPlaybackWhileExternalScreenIsActive() const;
    void setUsesExternalPlaybackWhileExternalScreenIsActive(bool uses);
    bool automaticallyWaitsToMinimizeStalls() const;
    void setAutomaticallyWaitsToMinimizeStalls(bool waits);
    bool appliesMediaSelectionCriteriaAutomatically() const;
    void setAppliesMediaSelectionCriteriaAutomatically(bool applies);
    bool preventsDisplaySleepDuringVideoPlayback() const;
    void setPreventsDisplaySleepDuringVideoPlayback(bool prevents);
    AVPlayerActionAtItemEnd actionAtItemEnd() const;

    // The player's layers (those that show it now).
    std::vector<std::shared_ptr<AVPlayerLayer>> layers() const;
    // The player's sound output.
    const std::shared_ptr<AudioSink>& audioOutput() const { return audioOutput_; }

private:
    friend class AVPlayerLayer;
    friend class AVPlayerItem;
    friend class AVPlaybackReporter;
    class LayerFanOut;
    class TimeObservers;
    AVPlayer();
    void initialize();

    void addLayer(const std::shared_ptr<AVPlayerLayer>& layer);
    void removeLayer(const AVPlayerLayer* layer);
    // Runs `call` on the current backend when `attachment` is still current (no lock held).
    void withBackend(const std::function<void(AVPlaybackBackend&)>& call);
    void itemMediaSelectionRequested(const AVPlayerItem& item, const AVMediaSelectionGroup& group,
                                     const std::optional<AVMediaSelectionOption>& option);
    void itemTrackEnabledChanged(const AVPlayerItem& item, int trackID, bool enabled);
    void itemSettingsChanged(const AVPlayerItem& item);
    void externalRouteChanged(bool airPlayOutput);
    template <class T>
    static void publish(KeyValueProperty<T, AVPlayer>& property, T value) {
        property.set(std::move(value));
    }

    Clock* clock_;
    std::shared_ptr<AVPlaybackBackendFactory> factory_;
    std::shared_ptr<AudioSink> audioOutput_;
    std::shared_ptr<LayerFanOut> videoOutput_;
    std::shared_ptr<TimeObservers> timeObservers_;
    std::shared_ptr<void> routeObservation_;

    mutable std::mutex lock_;
    std::shared_ptr<AVPlaybackBackend> backend_;
    std::uint64_t attachment_ = 0;
    float defaultRate_ = 1.0f;
    bool allowsExternalPlayback_ = true;
    bool usesExternalPlaybackWhileExternalScreenIsActive_ = false;
    bool automaticallyWaitsToMinimizeStalls_ = true;
    bool appliesMediaSelectionCriteriaAutomatically_ = true;
    bool preventsDisplaySleep_ = true;
    std::vector<std::weak_ptr<AVPlayerLayer>> layers_;
};

}  // namespace platform
