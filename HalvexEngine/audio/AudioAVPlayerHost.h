#pragma once
// Plays audio-only URLs through the system media player (AVPlayer) with a now-playing session over
// it: one item at a time, its readiness, duration, position, rate, waiting and failures mirrored
// into published values, a start position sought once the item is ready, cover-art video tracks
// disabled, and the item's new error-log events logged.
//
// Confined to the main executor; lives as long as the facade. Key-value handlers run on the thread
// that changed the value and publish through main-executor jobs holding the host weakly;
// notifications and the position observer are delivered on the main executor. The item's error log
// is never read on the main executor (the item may block while the player works): a new entry asks
// the item's diagnostics object for a read, which the shared item diagnostics pool runs on a thread
// of its own and hands back on the main executor.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/audio/TransportControllable.h"
#include "HalvexEngine/log/ItemDiagnostics.h"
#include "HalvexEngine/model/PlaybackErrorInfo.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/MPNowPlaying.h"
#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"

namespace halvex {

class AudioAVPlayerHost final : public TransportControllable, public std::enable_shared_from_this<AudioAVPlayerHost> {
public:
    // `diagnosticPool`: the engine's shared item diagnostics pool (a pool of the host's own when
    // null); `diagnosticRead`: what a read takes from the item.
    static std::shared_ptr<AudioAVPlayerHost> make(std::shared_ptr<ItemDiagnosticReadPool> diagnosticPool = nullptr,
                                                   ItemDiagnosticRead diagnosticRead = readItemDiagnostics);
    ~AudioAVPlayerHost() override;

    platform::Published<bool> isReady{false};
    platform::Published<double> currentTime{0};
    platform::Published<double> duration{0};
    platform::Published<float> rate{0};
    platform::Published<platform::AVPlayerTimeControlStatus> timeControlStatus{
        platform::AVPlayerTimeControlStatus::paused};
    platform::Published<bool> isRebuffering{false};
    platform::Published<std::optional<PlaybackErrorInfo>> failure{std::nullopt};
    platform::Published<bool> didReachEnd{false};

    const std::shared_ptr<platform::AVPlayer> avPlayer;
    const std::shared_ptr<platform::MPNowPlayingSession> nowPlayingSession;

    // Installs the item (ready later); the headers travel with the asset when there are any.
    void load(const platform::URL& url, const std::map<std::string, std::string>& httpHeaders,
              std::optional<double> startPosition);
    void play() override;
    void pause() override;
    void setRate(float rate) override;
    float volume() const override { return avPlayer->volume(); }
    void setVolume(float value) override { avPlayer->setVolume(value); }
    // Exact; publishes the target once the seek finished, else the position the item stands at.
    platform::Task<void> seek(double seconds);
    void stop();
    void setNowPlayingInfo(platform::MediaDictionary info);

    platform::AVMetadataItems pendingExternalMetadata;
    const std::shared_ptr<platform::AVPlayerItem>& playerItem() const { return playerItem_; }
    // The current item's diagnostics object; never reused across items.
    const std::shared_ptr<AVPlayerItemDiagnostics>& itemDiagnostics() const { return itemDiagnostics_; }
    const std::shared_ptr<ItemDiagnosticReadPool> diagnosticPool;
    const ItemDiagnosticRead diagnosticRead;

private:
    AudioAVPlayerHost(std::shared_ptr<ItemDiagnosticReadPool> pool, ItemDiagnosticRead read);
    void removeItemObservers();
    // Settles the ready item on a main-executor task: its duration (the asset's when the item's is
    // indefinite), readiness, cover-art tracks and the start-position seek, awaited.
    void handleItemReady();
    static platform::Task<void> settleReadiness(std::weak_ptr<AudioAVPlayerHost> weak,
                                                std::shared_ptr<platform::AVPlayerItem> item);
    // Both seeks are exact (zero tolerance); true when the player says the seek finished.
    static platform::Task<bool> seekExactly(std::shared_ptr<platform::AVPlayer> player, double seconds);
    void updateRebuffering();
    // Cover art and other image tracks of an audio item play no part: disabled, and counted in the log.
    static void disableVideoTracks(platform::AVPlayerItem& item);
    // Asks the pool for a read of the item's error log when it reports a new entry.
    void requestErrorLogRead();
    // Logs the events of a read after the ones this item's diagnostics object has seen.
    void logNewErrorEvents(AVPlayerItemDiagnostics& diagnostics,
                           const std::optional<std::vector<ItemDiagnosticSnapshot::Error>>& errors);

    std::shared_ptr<platform::AVPlayerItem> playerItem_;
    platform::AVPlayer::TimeObserverToken timeObserver_;
    std::vector<platform::NSKeyValueObservation> observations_;
    platform::AnyCancellable endObserver_;
    platform::AnyCancellable failObserver_;
    platform::AnyCancellable stallObserver_;
    platform::AnyCancellable errorLogObserver_;
    bool hasStartedPlaying_ = false;
    bool stalledSinceLastPlaying_ = false;
    float lastRate_ = 1.0f;
    std::optional<double> pendingSeek_;
    platform::MediaDictionary pendingNowPlayingInfo_;
    std::shared_ptr<AVPlayerItemDiagnostics> itemDiagnostics_;
};

}  // namespace halvex
