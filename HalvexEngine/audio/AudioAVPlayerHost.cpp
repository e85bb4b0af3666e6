/*
 * Drives a single AVPlayer through successive items. Loading detaches the previous item's
 * observers, resets the published state, attaches new observers and only then gives the item to
 * the player. Item and player changes come back as main-executor work, where readiness settles the
 * duration and carries out the pending start seek, and where stall and waiting signals meet in one
 * rebuffering computation. Callbacks and coroutines hold the host weakly and compare items after a
 * wait where a replaced item would matter.
 */
#include "HalvexEngine/audio/AudioAVPlayerHost.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"

namespace halvex {

using namespace platform;

namespace {

constexpr EngineLogEmitter avPlayerHostLog{EngineLog::Category::swPlayback};

// Builds the failure to publish. The fallback text is used when there is no error and also when
// the error has an empty description; in the second case the error's domain and code are still
// carried along.
PlaybackErrorInfo failureOf(const std::optional<NSError>& error, const std::string& fallback) {
    if (!error) return PlaybackErrorInfo::make(PlaybackErrorKind::audioSessionFailed(), fallback);
    return PlaybackErrorInfo::make(PlaybackErrorKind::audioSessionFailed(),
                                   error->localizedDescription.empty() ? fallback : error->localizedDescription,
                                   error->domain, error->code);
}

}  // namespace

// nowPlayingSession is built from avPlayer, so avPlayer has to stay declared before it in the
// class: members are initialised in declaration order, not in the order written here. An empty
// read function falls back to readItemDiagnostics.
AudioAVPlayerHost::AudioAVPlayerHost(std::shared_ptr<ItemDiagnosticReadPool> pool, ItemDiagnosticRead read)
    : avPlayer(AVPlayer::make()),
      nowPlayingSession(MPNowPlayingSession::make({avPlayer})),
      diagnosticPool(pool ? std::move(pool) : ItemDiagnosticReadPool::make()),
      diagnosticRead(read ? std::move(read) : ItemDiagnosticRead(readItemDiagnostics)) {
    nowPlayingSession->setAutomaticallyPublishesNowPlayingInfo(true);
    nowPlayingSession->becomeActiveIfPossible();
}

std::shared_ptr<AudioAVPlayerHost> AudioAVPlayerHost::make(std::shared_ptr<ItemDiagnosticReadPool> diagnosticPool,
                                                           ItemDiagnosticRead diagnosticRead) {
    // Shared ownership is required, since load() and seek() rely on weak_from_this(), which yields
    // an empty pointer for an object no shared_ptr owns.
    return std::shared_ptr<AudioAVPlayerHost>(
        new AudioAVPlayerHost(std::move(diagnosticPool), std::move(diagnosticRead)));
}

// avPlayer is a shared object that others may still hold, so the periodic time observer has to be
// taken off it before the host goes.
AudioAVPlayerHost::~AudioAVPlayerHost() { removeItemObservers(); }

void AudioAVPlayerHost::load(const URL& url, const std::map<std::string, std::string>& httpHeaders,
                             std::optional<double> startPosition) {
    // Each load refills the same observer fields, so the old registrations go first; otherwise
    // observations_ would grow with every load and the time observer's token would be overwritten
    // while still registered.
    removeItemObservers();
    AVURLAsset::Options options;
    if (!httpHeaders.empty()) options.httpHeaderFields = httpHeaders;
    auto item = AVPlayerItem::make(AVURLAsset::make(url, options));
    item->setAudioTimePitchAlgorithm(std::string(AVAudioTimePitchAlgorithmTimeDomain));
    // Metadata and now-playing info that were set before there was an item wait in the pending
    // fields and are applied here. An empty dictionary reaches the item as nullopt.
    item->setExternalMetadata(pendingExternalMetadata);
    item->setNowPlayingInfo(pendingNowPlayingInfo_.empty() ? std::nullopt
                                                           : std::optional<MediaDictionary>(pendingNowPlayingInfo_));
    playerItem_ = item;
    itemDiagnostics_ = std::make_shared<AVPlayerItemDiagnostics>(item, diagnosticPool, diagnosticRead);
    {
        std::weak_ptr<AudioAVPlayerHost> weakHost = weak_from_this();
        // The diagnostics object stores this callback, so a strong capture of it would be a cycle
        // that keeps it alive. The identity test below drops a read that belongs to an item
        // replaced in the meantime.
        std::weak_ptr<AVPlayerItemDiagnostics> weakDiagnostics = itemDiagnostics_;
        itemDiagnostics_->onSnapshot =
            [weakHost, weakDiagnostics](const auto&,
                                        const std::optional<std::vector<ItemDiagnosticSnapshot::Error>>& errors,
                                        const auto&, const auto&, ItemDiagnosticRequest) {
                auto host = weakHost.lock();
                auto diagnostics = weakDiagnostics.lock();
                if (host && diagnostics && host->itemDiagnostics_ == diagnostics)
                    host->logNewErrorEvents(*diagnostics, errors);
            };
    }
    failure = std::nullopt;
    didReachEnd = false;
    isReady = false;
    currentTime = 0;
    duration = 0;
    hasStartedPlaying_ = false;
    stalledSinceLastPlaying_ = false;
    isRebuffering = false;
    pendingSeek_.reset();
    // A missing, zero or negative start means no seek. With 42.5, currentTime shows 42.5 at once
    // while the real seek waits in pendingSeek_ until the item is ready.
    if (startPosition && *startPosition > 0) {
        pendingSeek_ = *startPosition;
        currentTime = *startPosition;
    }
    char position[32] = "nil";
    if (startPosition) std::snprintf(position, sizeof position, "%.2fs", *startPosition);
    avPlayerHostLog("[AudioAVPlayerHost] load url=" + url.absoluteString() + " startPos=" + position +
                    " headers=" + (httpHeaders.empty() ? std::string("none") : std::to_string(httpHeaders.size())));

    std::weak_ptr<AudioAVPlayerHost> weak = weak_from_this();
    // The weak pointer is locked inside the queued job rather than before it, because the host may
    // go away between the enqueue and the run.
    const auto onMain = [weak](std::function<void(AudioAVPlayerHost&)> change) {
        mainExecutor().enqueue([weak, change = std::move(change)] {
            if (auto host = weak.lock()) change(*host);
        });
    };
    // The status is read from the item on the thread that changed it, and the failure details are
    // copied there too, so the queued job needs no access to the item. A status that is neither
    // ready nor failed is ignored.
    observations_.push_back(
        item->status.observe({}, [onMain, weakItem = std::weak_ptr<AVPlayerItem>(item)](const auto&) {
            auto observed = weakItem.lock();
            if (!observed) return;
            const AVPlayerItemStatus status = observed->status();
            if (status == AVPlayerItemStatus::readyToPlay) {
                onMain([](AudioAVPlayerHost& host) { host.handleItemReady(); });
            } else if (status == AVPlayerItemStatus::failed) {
                auto info = failureOf(observed->error(), "AVPlayerItem failed (no description)");
                onMain([info](AudioAVPlayerHost& host) { host.failure = info; });
            }
        }));
    // This observation and the next are on the player, which stays the same across loads, so they
    // would outlive the item if removeItemObservers() did not cancel them.
    observations_.push_back(
        avPlayer->rate.observe({}, [onMain, player = std::weak_ptr<AVPlayer>(avPlayer)](const auto&) {
            if (auto observed = player.lock()) {
                const float current = observed->rate();
                onMain([current](AudioAVPlayerHost& host) { host.rate = current; });
            }
        }));
    observations_.push_back(
        avPlayer->timeControlStatus.observe({}, [onMain, player = std::weak_ptr<AVPlayer>(avPlayer)](const auto&) {
            auto observed = player.lock();
            if (!observed) return;
            const AVPlayerTimeControlStatus status = observed->timeControlStatus();
            onMain([status](AudioAVPlayerHost& host) {
                // The status is stored and the stall flag cleared before updateRebuffering() runs,
                // since it computes its result from exactly these fields.
                host.timeControlStatus = status;
                if (status == AVPlayerTimeControlStatus::playing) {
                    host.hasStartedPlaying_ = true;
                    host.stalledSinceLastPlaying_ = false;
                }
                host.updateRebuffering();
            });
        }));
    // 150/600 is an interval of 0.25 s. An invalid or indefinite time converts to a non-finite
    // number, which the check keeps out of currentTime.
    timeObserver_ = avPlayer->addPeriodicTimeObserver(CMTimeMake(150, 600), &mainExecutor(), [weak](CMTime time) {
        auto host = weak.lock();
        const double seconds = CMTimeGetSeconds(time);
        if (host && std::isfinite(seconds) && seconds >= 0) host->currentTime = seconds;
    });
    // The item is passed as the notification's object, so an end reported by another item in the
    // process does not mark this one as finished. The three observers below are bound the same
    // way.
    endObserver_ = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(), &mainExecutor(),
                                            [weak](const Notification&) {
                                                if (auto host = weak.lock()) host->didReachEnd = true;
                                            });
    failObserver_ = observeMediaNotification(
        AVPlayerItemFailedToPlayToEndTimeNotification, item.get(), &mainExecutor(), [weak](const Notification& note) {
            auto host = weak.lock();
            if (!host) return;
            host->failure = failureOf(errorInUserInfo(note.userInfo, AVPlayerItemFailedToPlayToEndTimeErrorKey),
                                      "Playback failed to reach end");
        });
    stallObserver_ = observeMediaNotification(AVPlayerItemPlaybackStalledNotification, item.get(), &mainExecutor(),
                                              [weak](const Notification&) {
                                                  auto host = weak.lock();
                                                  if (!host) return;
                                                  avPlayerHostLog(
                                                      "[AudioAVPlayerHost] playback stalled (buffer ran dry)");
                                                  // The flag stays set until the player reports
                                                  // playing again, so a stall counts as rebuffering
                                                  // even if the status has not yet changed to waiting.
                                                  host->stalledSinceLastPlaying_ = true;
                                                  host->updateRebuffering();
                                              });
    errorLogObserver_ = observeMediaNotification(AVPlayerItemNewErrorLogEntryNotification, item.get(), &mainExecutor(),
                                                 [weak](const Notification&) {
                                                     if (auto host = weak.lock()) host->requestErrorLogRead();
                                                 });
    // Done last, with every observer in place: the observations ask for no initial value, so a
    // status change made before they were registered would go unreported.
    avPlayer->replaceCurrentItem(item);
}

void AudioAVPlayerHost::handleItemReady() {
    // A ready job that was still queued when stop() ran finds no item and ends here.
    if (!playerItem_) return;
    spawn(mainExecutor(), [weak = weak_from_this(), item = playerItem_]() { return settleReadiness(weak, item); });
}

// Static, with its arguments by value, so the coroutine frame owns what it uses and no this
// pointer has to survive a suspension. The host is locked only after the asset has answered, so a
// slow duration load does not keep it alive.
Task<void> AudioAVPlayerHost::settleReadiness(std::weak_ptr<AudioAVPlayerHost> weak,
                                              std::shared_ptr<AVPlayerItem> item) {
    double seconds = CMTimeGetSeconds(item->duration());
    if (!(std::isfinite(seconds) && seconds > 0)) {
        // A stream that reports no duration on its item may still know it on its asset.
        seconds = 0;
        std::optional<CMTime> loaded;
        try {
            loaded = co_await item->asset()->loadDuration();
        } catch (const CancellationError&) {
            // Cancellation has to end the task; swallowed like the other errors, it would let a
            // cancelled task go on to publish readiness.
            throw;
        } catch (...) {
            // an asset that cannot say leaves the duration unknown
        }
        if (loaded) {
            const double assetSeconds = CMTimeGetSeconds(*loaded);
            if (std::isfinite(assetSeconds) && assetSeconds > 0) seconds = assetSeconds;
        }
    }
    auto host = weak.lock();
    // A load that replaced the item meanwhile settles its own.
    if (!host || host->playerItem_ != item) co_return;
    // The duration is published before readiness, so whoever reacts to isReady already finds it.
    // An item without a finite duration whose asset says 180 s gives 180; if neither knows, it is
    // 0.
    host->duration = seconds;
    host->isReady = true;
    disableVideoTracks(*item);
    if (!host->pendingSeek_) co_return;
    const double target = *host->pendingSeek_;
    // Cleared before the wait, so the start position is used once.
    host->pendingSeek_.reset();
    std::shared_ptr<AVPlayer> player = host->avPlayer;
    // Drops the strong reference so that a long seek does not keep the host alive; the player is
    // held on its own.
    host.reset();
    // currentTime already shows the start position.
    co_await seekExactly(player, target);
}

// Turns the player's completion callback into an awaitable result. At timescale 600, a target of
// 42.5 s becomes 25500/600, and positions are resolved to 1/600 s.
Task<bool> AudioAVPlayerHost::seekExactly(std::shared_ptr<AVPlayer> player, double seconds) {
    // By reference: g++ 12 destroys an owning capture of a lambda temporary inside co_await twice.
    const bool finished = co_await withCheckedContinuation<bool>(
        [&player, seconds](CheckedContinuation<bool> continuation) {
            // The captured reference points at the coroutine's own parameter, which lives in its
            // frame until the seek has completed.
            player->seek(CMTimeMakeWithSeconds(seconds, 600), kCMTimeZero, kCMTimeZero,
                         [continuation](bool done) { continuation.resume(done); });
        });
    co_return finished;
}

// Waiting before the first playing state is start-up, not rebuffering, and a paused player never
// counts. After playback has begun, either a stall not yet followed by playing or the waiting
// status is enough: a stall reported while the status still reads playing gives true at once.
void AudioAVPlayerHost::updateRebuffering() {
    const auto status = timeControlStatus.get();
    const bool rebuffering = hasStartedPlaying_ && status != AVPlayerTimeControlStatus::paused &&
                             (stalledSinceLastPlaying_ ||
                              status == AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate);
    if (rebuffering != isRebuffering.get()) isRebuffering = rebuffering;
}

// Runs once the item is ready. Tracks without an asset track are skipped but still counted in the
// total: one audio and one cover track log tracks=2 disabledImageTracks=1.
void AudioAVPlayerHost::disableVideoTracks(AVPlayerItem& item) {
    int disabled = 0;
    const auto tracks = item.tracks();
    for (const auto& track : tracks) {
        if (track && track->assetTrack() && track->assetTrack()->mediaType() == AVMediaTypeVideo) {
            track->setEnabled(false);
            ++disabled;
        }
    }
    avPlayerHostLog("[AudioAVPlayerHost] tracks=" + std::to_string(tracks.size()) +
                    " disabledImageTracks=" + std::to_string(disabled) + " autoPublish=on");
}

void AudioAVPlayerHost::requestErrorLogRead() {
    const auto diagnostics = itemDiagnostics_;
    if (!diagnostics || !diagnostics->active || diagnostics->retired) return;
    // Recorded before the submit, so the object already says which read is wanted when the pool
    // receives it.
    diagnostics->pending.insert(ItemDiagnosticRequest::errorLog);
    diagnosticPool->submit(diagnostics);
}

// A read returns the whole list, so seenErrorCount marks where the new part starts: with 3 seen
// and 5 returned, indices 3 and 4 are logged and the count becomes 5. If the list shrank from 5 to
// 2, nothing is logged and counting goes on from 2. A read without a list leaves the count alone.
void AudioAVPlayerHost::logNewErrorEvents(AVPlayerItemDiagnostics& diagnostics,
                                          const std::optional<std::vector<ItemDiagnosticSnapshot::Error>>& errors) {
    if (!errors) return;
    for (std::size_t i = std::min(diagnostics.seenErrorCount, errors->size()); i < errors->size(); ++i) {
        const auto& event = (*errors)[i];
        avPlayerHostLog("[AudioAVPlayerHost] item error log: domain=" + event.domain +
                        " status=" + std::to_string(event.code) + " comment=" + event.comment.value_or("-") +
                        " uri=" + event.uri.value_or("-"));
    }
    diagnostics.seenErrorCount = errors->size();
}

void AudioAVPlayerHost::play() {
    avPlayer->play();
    // Published at once, ahead of the player's own rate observation. lastRate_ matches the default
    // rate that setRate() gave the player, which play() starts at.
    rate = lastRate_;
}

void AudioAVPlayerHost::pause() {
    avPlayer->pause();
    rate = 0.0f;
}

void AudioAVPlayerHost::setRate(float newRate) {
    // Zero is not remembered, so a later play() resumes at the last real speed, for example 1.5.
    if (newRate != 0) {
        lastRate_ = newRate;
        avPlayer->setDefaultRate(newRate);
    }
    // Giving a paused AVPlayer a non-zero rate would start playback, so while paused only the
    // default rate changes and takes effect at the next play().
    if (avPlayer->timeControlStatus() != AVPlayerTimeControlStatus::paused) avPlayer->setRate(newRate);
    rate = newRate;
}

// The player, the item and a weak host are copied before the wait because the host may be
// destroyed during it; nothing after the co_await touches this. The item is remembered to
// recognise a load that happened meanwhile.
Task<void> AudioAVPlayerHost::seek(double seconds) {
    std::shared_ptr<AVPlayer> player = avPlayer;
    std::shared_ptr<AVPlayerItem> item = playerItem_;
    std::weak_ptr<AudioAVPlayerHost> weak = weak_from_this();
    const bool finished = co_await seekExactly(player, seconds);
    auto host = weak.lock();
    if (!host) co_return;
    if (finished) {
        host->currentTime = seconds;
        co_return;
    }
    // A seek that did not land (a newer seek took over, or the item went) did not reach the target:
    // the position is where the item stands, and nothing at all once another item came in.
    if (!item || host->playerItem_ != item) co_return;
    const double now = CMTimeGetSeconds(player->currentTime());
    if (std::isfinite(now) && now >= 0) host->currentTime = now;
}

void AudioAVPlayerHost::removeItemObservers() {
    // The member is emptied first and the callbacks are cleared before the withdrawal, so a read
    // that ends late has no handler left to call. A repeated call, such as the destructor's after
    // stop(), finds nothing here.
    if (auto diagnostics = std::exchange(itemDiagnostics_, nullptr)) {
        diagnostics->active = false;
        diagnostics->pending = {};
        diagnostics->onSnapshot = nullptr;
        diagnostics->onRetired = nullptr;
        diagnosticPool->withdraw(diagnostics);
    }
    if (timeObserver_) {
        avPlayer->removeTimeObserver(timeObserver_);
        timeObserver_.reset();
    }
    for (auto& observation : observations_) observation.cancel();
    observations_.clear();
    for (auto* observer : {&endObserver_, &failObserver_, &stallObserver_, &errorLogObserver_}) {
        observer->cancel();
        *observer = AnyCancellable();
    }
}

void AudioAVPlayerHost::stop() {
    // Detached first, so that the pause and the item's removal below are not mirrored into the
    // published values as playback events.
    removeItemObservers();
    avPlayer->pause();
    avPlayer->replaceCurrentItem(nullptr);
    isReady = false;
    // Also ends a readiness task still waiting for the asset's duration: its item no longer
    // matches, so it publishes nothing.
    playerItem_.reset();
    hasStartedPlaying_ = false;
    stalledSinceLastPlaying_ = false;
    isRebuffering = false;
    pendingNowPlayingInfo_.clear();
    didReachEnd = false;
    failure = std::nullopt;
}

void AudioAVPlayerHost::setNowPlayingInfo(MediaDictionary info) {
    // Kept even when an item is present, because the next load() applies it to the new item;
    // stop() clears it.
    pendingNowPlayingInfo_ = info;
    if (playerItem_) {
        playerItem_->setNowPlayingInfo(info.empty() ? std::nullopt : std::optional<MediaDictionary>(std::move(info)));
    }
}

}  // namespace halvex
