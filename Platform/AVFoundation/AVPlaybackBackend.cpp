/*
 * Carries what a playback backend observes into the item and player it serves, as published
 * properties, log entries and notifications. Each report first goes through currentItem, which
 * drops it when the item is gone or has moved on to another attachment, so a backend that lingers
 * does not disturb its successor. Item fields that are not published properties are written under
 * the item's lock_, which is released before anything is published or posted, because observers
 * may read the item in turn.
 */
#include "Platform/AVFoundation/AVPlaybackBackend.h"

#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"

namespace platform {

AVPlaybackReporter::AVPlaybackReporter(std::weak_ptr<AVPlayerItem> item, std::weak_ptr<AVPlayer> player,
                                       std::uint64_t attachment)
    : item_(std::move(item)), player_(std::move(player)), attachment_(attachment) {}

std::shared_ptr<AVPlayerItem> AVPlaybackReporter::currentItem() const {
    auto item = item_.lock();
    return item && item->isAttachment(attachment_) ? item : nullptr;
}

bool AVPlaybackReporter::isCurrent() const { return currentItem() != nullptr; }

void AVPlaybackReporter::readyToPlay() {
    auto item = currentItem();
    // A late ready report must not turn a failed item back into a playable one.
    if (!item || item->status() == AVPlayerItemStatus::failed) return;
    AVPlayerItem::publish(item->status, AVPlayerItemStatus::readyToPlay);
}

void AVPlaybackReporter::failed(const NSError& error) {
    auto item = currentItem();
    if (!item) return;
    {
        // The error is stored before the status is published, so an observer that sees failed can
        // read the error that goes with it.
        std::lock_guard guard(item->lock_);
        item->error_ = error;
    }
    AVPlayerItem::publish(item->status, AVPlayerItemStatus::failed);
}

void AVPlaybackReporter::setDuration(CMTime duration) {
    if (auto item = currentItem()) AVPlayerItem::publish(item->duration, duration);
}

void AVPlaybackReporter::setPresentationSize(CGSize size) {
    if (auto item = currentItem()) AVPlayerItem::publish(item->presentationSize, size);
}

void AVPlaybackReporter::setTracks(const std::vector<std::shared_ptr<AVAssetTrack>>& tracks) {
    auto item = currentItem();
    if (!item) return;
    std::vector<std::shared_ptr<AVPlayerItemTrack>> itemTracks;
    for (const auto& track : tracks) {
        // Each call wraps the tracks anew, so the item's track objects from an earlier report are
        // replaced even when the asset tracks are the same.
        auto itemTrack = std::make_shared<AVPlayerItemTrack>(track);
        itemTrack->item_ = item;
        itemTracks.push_back(std::move(itemTrack));
    }
    AVPlayerItem::publish(item->tracks, std::move(itemTracks));
}

void AVPlaybackReporter::setLoadedTimeRanges(const CMTimeRanges& ranges) {
    if (auto item = currentItem()) AVPlayerItem::publish(item->loadedTimeRanges, ranges);
}

void AVPlaybackReporter::setSeekableTimeRanges(const CMTimeRanges& ranges) {
    if (auto item = currentItem()) AVPlayerItem::publish(item->seekableTimeRanges, ranges);
}

// Publishes just the flags that differ, so repeated reports of the same state do not wake
// observers. Going from (true, false, false) to (true, false, true) publishes isPlaybackBufferFull
// alone.
void AVPlaybackReporter::setBufferState(bool likelyToKeepUp, bool bufferEmpty, bool bufferFull) {
    auto item = currentItem();
    if (!item) return;
    if (item->isPlaybackLikelyToKeepUp() != likelyToKeepUp)
        AVPlayerItem::publish(item->isPlaybackLikelyToKeepUp, likelyToKeepUp);
    if (item->isPlaybackBufferEmpty() != bufferEmpty) AVPlayerItem::publish(item->isPlaybackBufferEmpty, bufferEmpty);
    if (item->isPlaybackBufferFull() != bufferFull) AVPlayerItem::publish(item->isPlaybackBufferFull, bufferFull);
}

void AVPlaybackReporter::setTimeControlStatus(AVPlayerTimeControlStatus status,
                                              std::optional<std::string> reasonForWaiting) {
    auto player = player_.lock();
    // The player may have another item by now, and an old item's backend must not change its
    // status.
    if (!player || !currentItem()) return;
    // A reason belongs to waiting alone: a report of paused or playing clears whatever reason the
    // player had, even if it brings one along.
    if (status != AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate) reasonForWaiting.reset();
    // The reason changes first, so an observer of the status reads the reason that goes with it.
    if (player->reasonForWaitingToPlay() != reasonForWaiting)
        AVPlayer::publish(player->reasonForWaitingToPlay, reasonForWaiting);
    if (player->timeControlStatus() != status) AVPlayer::publish(player->timeControlStatus, status);
}

// nullopt says that this reporter no longer speaks for the player, which an answer of paused would
// hide.
std::optional<AVPlayerTimeControlStatus> AVPlaybackReporter::timeControlStatus() const {
    auto player = player_.lock();
    if (!player || !currentItem()) return std::nullopt;
    return player->timeControlStatus();
}

void AVPlaybackReporter::setReasonForWaiting(std::optional<std::string> reasonForWaiting) {
    auto player = player_.lock();
    if (!player || !currentItem()) return;
    // Outside waiting the new reason is dropped, not kept for later, which holds to the rule of
    // setTimeControlStatus.
    if (player->timeControlStatus() != AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate) return;
    if (player->reasonForWaitingToPlay() != reasonForWaiting)
        AVPlayer::publish(player->reasonForWaitingToPlay, reasonForWaiting);
}

void AVPlaybackReporter::setPlayerRate(float rate) {
    auto player = player_.lock();
    if (!player || !currentItem()) return;
    if (player->rate() != rate) AVPlayer::publish(player->rate, rate);
}

void AVPlaybackReporter::playbackStalled() {
    if (auto item = currentItem()) postMediaNotification(AVPlayerItemPlaybackStalledNotification, item.get());
}

void AVPlaybackReporter::playedToEnd() {
    if (auto item = currentItem()) postMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get());
}

void AVPlaybackReporter::failedToPlayToEnd(const NSError& error) {
    if (auto item = currentItem()) {
        // Leaves the item's status and stored error as they are; changing those takes a call to
        // failed.
        postMediaNotification(AVPlayerItemFailedToPlayToEndTimeNotification, item.get(),
                              userInfoWithError(AVPlayerItemFailedToPlayToEndTimeErrorKey, error));
    }
}

void AVPlaybackReporter::timeJumped() {
    if (auto item = currentItem()) postMediaNotification(AVPlayerItemTimeJumpedNotification, item.get());
}

void AVPlaybackReporter::appendAccessLogEvent(const AVPlayerItemAccessLogEvent& event) {
    auto item = currentItem();
    if (!item) return;
    {
        // The lock ends before the post, since an observer without a queue runs on the posting
        // thread and would block if it took lock_ again.
        std::lock_guard guard(item->lock_);
        if (!item->accessLog_) item->accessLog_.emplace();
        item->accessLog_->events.push_back(event);
    }
    postMediaNotification(AVPlayerItemNewAccessLogEntryNotification, item.get());
}

// Edits the newest event in place and posts nothing; without an event, change is not called. As
// change runs under lock_, it must not call item methods that take that lock.
void AVPlaybackReporter::updateAccessLogEvent(const std::function<void(AVPlayerItemAccessLogEvent&)>& change) {
    auto item = currentItem();
    if (!item) return;
    std::lock_guard guard(item->lock_);
    if (item->accessLog_ && !item->accessLog_->events.empty()) change(item->accessLog_->events.back());
}

void AVPlaybackReporter::appendErrorLogEvent(const AVPlayerItemErrorLogEvent& event) {
    auto item = currentItem();
    if (!item) return;
    {
        std::lock_guard guard(item->lock_);
        if (!item->errorLog_) item->errorLog_.emplace();
        item->errorLog_->events.push_back(event);
    }
    postMediaNotification(AVPlayerItemNewErrorLogEntryNotification, item.get());
}

// Replaces the whole list without a notification and leaves selection_ as it was.
void AVPlaybackReporter::setMediaSelectionGroups(const std::vector<AVMediaSelectionGroup>& groups) {
    auto item = currentItem();
    if (!item) return;
    std::lock_guard guard(item->lock_);
    item->groups_ = groups;
}

void AVPlaybackReporter::setCurrentMediaSelection(const AVMediaSelection& selection) {
    auto item = currentItem();
    if (!item) return;
    {
        std::lock_guard guard(item->lock_);
        item->selection_ = selection;
    }
    postMediaNotification(AVPlayerItemMediaSelectionDidChangeNotification, item.get());
}

void AVPlaybackReporter::setReadyForDisplay(bool ready) {
    auto player = player_.lock();
    if (!player || !currentItem()) return;
    // Readiness is kept by the layers, not the item, so it goes to each layer the player has at
    // this moment.
    for (const auto& layer : player->layers()) layer->setReadyForDisplay(ready);
}

void AVPlaybackReporter::setExternalPlaybackActive(bool active) {
    auto player = player_.lock();
    if (!player || !currentItem()) return;
    if (player->isExternalPlaybackActive() != active) AVPlayer::publish(player->isExternalPlaybackActive, active);
}

// An item may have no asset, in which case the properties are dropped.
void AVPlaybackReporter::provideAssetProperties(const AVAssetProperties& properties) {
    if (auto item = currentItem(); item && item->asset()) item->asset()->provideProperties(properties);
}

}  // namespace platform
