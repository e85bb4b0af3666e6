#pragma once
// A player item: one presentation of an asset as a player plays it, with everything the player
// learns about it (status and error, duration, loaded and seekable ranges, buffer state, tracks,
// access and error logs, media selection) published through observable properties and the
// item notifications (AVFoundationTypes.h; posted on NotificationCenter::defaultCenter() with the
// item as object). Its time is its timebase, which the playing backend drives. An item is current
// in at most one player at a time. Owned through std::shared_ptr; reads from any thread, settings
// from the thread the player is used on.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AVFoundation/AVAsset.h"
#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/AVMediaSelection.h"
#include "Platform/AVFoundation/AVMetadataItem.h"
#include "Platform/AVFoundation/AVPlayerItemLogs.h"
#include "Platform/AVFoundation/KeyValueProperty.h"
#include "Platform/Foundation/NSError.h"
#include "Platform/Media/CGGeometry.h"
#include "Platform/Media/CMTimeRange.h"
#include "Platform/Media/CMTimebase.h"
#include "Platform/Media/MediaValue.h"

namespace platform {

class AVPlayer;
class AVPlayerItem;
class AVPlaybackReporter;

// One track of an item: its asset track and whether the player uses it.
class AVPlayerItemTrack {
public:
    explicit AVPlayerItemTrack(std::shared_ptr<AVAssetTrack> assetTrack) : assetTrack_(std::move(assetTrack)) {}
    const std::shared_ptr<AVAssetTrack>& assetTrack() const { return assetTrack_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

private:
    friend class AVPlayerItem;
    friend class AVPlaybackReporter;
    std::shared_ptr<AVAssetTrack> assetTrack_;
    std::atomic<bool> enabled_{true};
    std::weak_ptr<AVPlayerItem> item_;
};

class AVPlayerItem : public std::enable_shared_from_this<AVPlayerItem> {
public:
    static std::shared_ptr<AVPlayerItem> make(std::shared_ptr<AVURLAsset> asset);
    static std::shared_ptr<AVPlayerItem> make(URL url);
    ~AVPlayerItem();

    const std::shared_ptr<AVURLAsset>& asset() const { return asset_; }

    // Observable state (set by the playing backend).
    KeyValueProperty<AVPlayerItemStatus, AVPlayerItem> status{AVPlayerItemStatus::unknown};
    KeyValueProperty<CMTime, AVPlayerItem> duration{kCMTimeInvalid};  // indefinite for live
    KeyValueProperty<CMTimeRanges, AVPlayerItem> loadedTimeRanges;
    KeyValueProperty<CMTimeRanges, AVPlayerItem> seekableTimeRanges;
    KeyValueProperty<bool, AVPlayerItem> isPlaybackLikelyToKeepUp{false};
    KeyValueProperty<bool, AVPlayerItem> isPlaybackBufferEmpty{true};
    KeyValueProperty<bool, AVPlayerItem> isPlaybackBufferFull{false};
    KeyValueProperty<CGSize, AVPlayerItem> presentationSize;
    KeyValueProperty<std::vector<std::shared_ptr<AVPlayerItemTrack>>, AVPlayerItem> tracks;

    // Present once the status is failed.
    std::optional<NSError> error() const;
    // Snapshots; absent until the first event.
    std::optional<AVPlayerItemAccessLog> accessLog() const;
    std::optional<AVPlayerItemErrorLog> errorLog() const;

    CMTime currentTime() const { return timebase_->time(); }
    const std::shared_ptr<CMTimebase>& timebase() const { return timebase_; }

    // Media selection: the groups the presentation offers (known once ready) and the selection.
    std::optional<AVMediaSelectionGroup> mediaSelectionGroup(std::string_view characteristic) const;
    AVMediaSelection currentMediaSelection() const;
    // Selects `option` (none: nothing, where the group allows it) in `group`; a player plays the
    // change, and the selection-change notification follows once it is in effect.
    void selectMediaOption(const std::optional<AVMediaSelectionOption>& option, const AVMediaSelectionGroup& group);

    // Settings the player reads when the item becomes current (and passes on while it is).
    double preferredForwardBufferDuration() const;
    void setPreferredForwardBufferDuration(double seconds);
    double preferredPeakBitRate() const;
    void setPreferredPeakBitRate(double bitsPerSecond);
    std::string audioTimePitchAlgorithm() const;
    void setAudioTimePitchAlgorithm(std::string algorithm);
    bool appliesPerFrameHDRDisplayMetadata() const;
    void setAppliesPerFrameHDRDisplayMetadata(bool applies);
    AVMetadataItems externalMetadata() const;
    void setExternalMetadata(AVMetadataItems items);
    // The now-playing information handed to the system with this item (MPNowPlayingInfo keys).
    std::optional<MediaDictionary> nowPlayingInfo() const;
    void setNowPlayingInfo(std::optional<MediaDictionary> info);

    // Cancels the seeks of the item's player that have not finished; their completions get false.
    // Nothing while the item is not the current item of a player.
    void cancelPendingSeeks();

    bool canPlayFastForward() const { return true; }
    bool canPlayFastReverse() const { return false; }
    bool canStepForward() const { return true; }

private:
    friend class AVPlayer;
    friend class AVPlayerItemTrack;
    friend class AVPlaybackReporter;
    explicit AVPlayerItem(std::shared_ptr<AVURLAsset> asset);

    // The player that holds the item as current, and the attachment the current backend reports under.
    std::shared_ptr<AVPlayer> player() const;
    std::uint64_t attach(const std::shared_ptr<AVPlayer>& player);  // 0 when another player holds it
    void detach(std::uint64_t attachment);
    bool isAttachment(std::uint64_t attachment) const;
    void trackEnabledChanged(const AVPlayerItemTrack& track);
    template <class T>
    T read(const T& field) const;
    // Writes an observable property (the reporter's way in).
    template <class T>
    static void publish(KeyValueProperty<T, AVPlayerItem>& property, T value) {
        property.set(std::move(value));
    }
    template <class T>
    void write(T& field, T value, bool tellPlayer);

    std::shared_ptr<AVURLAsset> asset_;
    std::shared_ptr<CMTimebase> timebase_;

    mutable std::mutex lock_;
    std::weak_ptr<AVPlayer> player_;
    std::uint64_t attachment_ = 0;
    std::optional<NSError> error_;
    std::optional<AVPlayerItemAccessLog> accessLog_;
    std::optional<AVPlayerItemErrorLog> errorLog_;
    std::vector<AVMediaSelectionGroup> groups_;
    AVMediaSelection selection_;
    double forwardBufferDuration_ = 0;
    double peakBitRate_ = 0;
    std::string timePitchAlgorithm_{AVAudioTimePitchAlgorithmSpectral};
    bool appliesHDRMetadata_ = false;
    AVMetadataItems externalMetadata_;
    std::optional<MediaDictionary> nowPlayingInfo_;
};

}  // namespace platform
