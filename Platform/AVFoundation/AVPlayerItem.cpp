/*
 * Holds an item's settings, logs and media selection behind one mutex and routes changes to the
 * player that currently holds the item. That player is kept as a weak reference and locked for
 * each use, so an item does not keep its player alive. Calls into the player are made after the
 * mutex is released. Each successful attach yields a fresh number, which detach and isAttachment
 * compare to tell the present attachment from earlier ones.
 */
#include "Platform/AVFoundation/AVPlayerItem.h"

#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVPlaybackBackend.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/MPNowPlaying.h"

namespace platform {

void AVPlayerItemTrack::setEnabled(bool enabled) {
    // The exchange returns the old value, so setting the same state twice tells the player once at
    // most.
    if (enabled_.exchange(enabled) == enabled) return;
    // A track can outlive its item; then the flag changes and nobody is told.
    if (auto item = item_.lock()) item->trackEnabledChanged(*this);
}

std::shared_ptr<AVPlayerItem> AVPlayerItem::make(std::shared_ptr<AVURLAsset> asset) {
    return std::shared_ptr<AVPlayerItem>(new AVPlayerItem(std::move(asset)));
}

std::shared_ptr<AVPlayerItem> AVPlayerItem::make(URL url) { return make(AVURLAsset::make(std::move(url))); }

AVPlayerItem::AVPlayerItem(std::shared_ptr<AVURLAsset> asset)
    : asset_(std::move(asset)), timebase_(std::make_shared<CMTimebase>(AVFoundationEnvironment::clock())) {}

AVPlayerItem::~AVPlayerItem() = default;

std::optional<NSError> AVPlayerItem::error() const {
    std::lock_guard guard(lock_);
    return error_;
}

std::optional<AVPlayerItemAccessLog> AVPlayerItem::accessLog() const {
    std::lock_guard guard(lock_);
    return accessLog_;
}

std::optional<AVPlayerItemErrorLog> AVPlayerItem::errorLog() const {
    std::lock_guard guard(lock_);
    return errorLog_;
}

std::optional<AVMediaSelectionGroup> AVPlayerItem::mediaSelectionGroup(std::string_view characteristic) const {
    std::lock_guard guard(lock_);
    for (const auto& group : groups_) {
        if (group.characteristic == characteristic) return group;
    }
    return std::nullopt;
}

AVMediaSelection AVPlayerItem::currentMediaSelection() const {
    std::lock_guard guard(lock_);
    return selection_;
}

void AVPlayerItem::selectMediaOption(const std::optional<AVMediaSelectionOption>& option,
                                     const AVMediaSelectionGroup& group) {
    // Membership goes by identifier within the group the caller passed in; a mismatch leaves the
    // selection as it was.
    if (option && !group.option(option->identifier)) return;  // not an option of that group
    if (!option && !group.allowsEmptySelection) return;
    auto holder = player();
    if (holder) {
        // With a holder, selection_ is not written here; the request goes to the player instead.
        holder->itemMediaSelectionRequested(*this, group, option);
        return;
    }
    // Not playing: the selection is remembered and taken when the item becomes current.
    std::lock_guard guard(lock_);
    selection_.select(group, option);
}

template <class T>
T AVPlayerItem::read(const T& field) const {
    std::lock_guard guard(lock_);
    return field;
}

// The inner scope drops the lock before the player is told: the mutex is not recursive, so a
// player reading a setting back through read() on this thread would otherwise deadlock.
template <class T>
void AVPlayerItem::write(T& field, T value, bool tellPlayer) {
    {
        std::lock_guard guard(lock_);
        field = std::move(value);
    }
    if (!tellPlayer) return;
    if (auto holder = player()) holder->itemSettingsChanged(*this);
}

double AVPlayerItem::preferredForwardBufferDuration() const { return read(forwardBufferDuration_); }
void AVPlayerItem::setPreferredForwardBufferDuration(double seconds) { write(forwardBufferDuration_, seconds, true); }
double AVPlayerItem::preferredPeakBitRate() const { return read(peakBitRate_); }
void AVPlayerItem::setPreferredPeakBitRate(double bitsPerSecond) { write(peakBitRate_, bitsPerSecond, false); }
std::string AVPlayerItem::audioTimePitchAlgorithm() const { return read(timePitchAlgorithm_); }
void AVPlayerItem::setAudioTimePitchAlgorithm(std::string algorithm) {
    write(timePitchAlgorithm_, std::move(algorithm), false);
}
bool AVPlayerItem::appliesPerFrameHDRDisplayMetadata() const { return read(appliesHDRMetadata_); }
void AVPlayerItem::setAppliesPerFrameHDRDisplayMetadata(bool applies) { write(appliesHDRMetadata_, applies, false); }
AVMetadataItems AVPlayerItem::externalMetadata() const { return read(externalMetadata_); }
void AVPlayerItem::setExternalMetadata(AVMetadataItems items) { write(externalMetadata_, std::move(items), false); }
std::optional<MediaDictionary> AVPlayerItem::nowPlayingInfo() const { return read(nowPlayingInfo_); }
void AVPlayerItem::setNowPlayingInfo(std::optional<MediaDictionary> info) {
    write(nowPlayingInfo_, std::move(info), false);
    // Runs after the write, so a session that reads the information back gets the new value.
    if (auto holder = player()) MPNowPlayingSession::playerItemInfoChanged(*holder);
}

void AVPlayerItem::cancelPendingSeeks() {
    const auto holder = player();
    // Being held is not enough: the player must also show this item as current, or the cancel
    // would hit another item's seeks.
    if (!holder || holder->currentItem().get() != this) return;
    holder->withBackend([](AVPlaybackBackend& backend) { backend.cancelPendingSeeks(); });
}

std::shared_ptr<AVPlayer> AVPlayerItem::player() const {
    std::lock_guard guard(lock_);
    return player_.lock();
}

// Takes the item for a player, or returns 0 if another living player holds it; an expired holder
// does not block. The counter is shared by all items while lock_ is per item, hence the atomic.
// Attaching again to the same player renews the number: if the first attach gave 1 and the second
// 2, detach(1) no longer does anything.
std::uint64_t AVPlayerItem::attach(const std::shared_ptr<AVPlayer>& player) {
    static std::atomic<std::uint64_t> attachments{0};
    std::lock_guard guard(lock_);
    if (auto holder = player_.lock(); holder && holder != player) return 0;
    player_ = player;
    attachment_ = ++attachments;
    return attachment_;
}

void AVPlayerItem::detach(std::uint64_t attachment) {
    std::lock_guard guard(lock_);
    if (attachment_ != attachment) return;
    attachment_ = 0;
    player_.reset();
}

bool AVPlayerItem::isAttachment(std::uint64_t attachment) const {
    std::lock_guard guard(lock_);
    // A detached item stores 0, so without the first test a refused attach's 0 would count as
    // current.
    return attachment != 0 && attachment_ == attachment;
}

void AVPlayerItem::trackEnabledChanged(const AVPlayerItemTrack& track) {
    // Without an asset track there is no track ID to pass on.
    if (auto holder = player(); holder && track.assetTrack()) {
        holder->itemTrackEnabledChanged(*this, track.assetTrack()->trackID(), track.isEnabled());
    }
}

}  // namespace platform
