// Load, readiness poll, teardown and stop of the native host; the transport and the setters.
#include <atomic>
#include <cmath>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Dispatch/DispatchQueue.h"

namespace halvex {

using namespace platform;
using namespace std::chrono_literals;

namespace {
// One counter serves all hosts in the process and is incremented before use, so the first load
// gets 1. That leaves 0 free to mean "no load", the value tearDownItem puts in sessionID.
std::atomic<int> sessionCounter{0};
}  // namespace

// Builds one player and one layer that later loads reuse; load swaps just the item. loadStartTime
// is set here so that secondsSinceLoad has a sensible origin before the first load, which then
// moves it.
NativeAVPlayerHost::NativeAVPlayerHost(bool owns, std::shared_ptr<ItemDiagnosticReadPool> pool, ItemDiagnosticRead read)
    : avPlayer(AVPlayer::make()),
      playerLayer(AVPlayerLayer::make(avPlayer)),
      diagnosticPool(std::move(pool)),
      diagnosticRead(std::move(read)),
      ownsNowPlayingSession(owns),
      clock_(&AVFoundationEnvironment::clock()) {
    // The read queue's thread lives as long as the process: it starts with the first host, not
    // with the first reading (an item's end, a seek that missed its deadline), so that it never
    // appears in the middle of a playback as a thread that stays.
    (void)readQueue();
    loadStartTime = clock_->uptime();
    playerLayer->setVideoGravity(std::string(AVLayerVideoGravityResizeAspect));
    // With automatic publishing on, the session takes its information from the current item. That
    // is why load and setNowPlayingInfo write the dictionary onto the item, and do so just when
    // this flag is set.
    if (ownsNowPlayingSession) {
        nowPlayingSession = MPNowPlayingSession::make({avPlayer});
        nowPlayingSession->setAutomaticallyPublishesNowPlayingInfo(true);
        nowPlayingSession->becomeActiveIfPossible([](bool) {});
    }
}

// Hosts have to be owned by a shared_ptr: load and installObservers call weak_from_this, and
// awaitPlayable calls shared_from_this, which throws on an object without such an owner. A null
// pool or an empty read function is replaced here, so the constructor receives usable ones from
// this path.
std::shared_ptr<NativeAVPlayerHost> NativeAVPlayerHost::make(bool ownsNowPlayingSession,
                                                             std::shared_ptr<ItemDiagnosticReadPool> diagnosticPool,
                                                             ItemDiagnosticRead diagnosticRead) {
    if (!diagnosticPool) diagnosticPool = ItemDiagnosticReadPool::make();
    if (!diagnosticRead) diagnosticRead = readItemDiagnostics;
    return std::shared_ptr<NativeAVPlayerHost>(
        new NativeAVPlayerHost(ownsNowPlayingSession, std::move(diagnosticPool), std::move(diagnosticRead)));
}

// Tasks and observers go first and the player is emptied last, so that the pause and the item
// removal below are not reported to subscriptions of a host that is being destroyed. The periodic
// time observer has to be removed from the player that issued it before that player is released.
NativeAVPlayerHost::~NativeAVPlayerHost() {
    for (const auto& task : settledRouteTasks) task.cancel();
    carriageProbeTask.cancel();
    carriageWatchdogTask.cancel();
    readinessDeadlineTask.cancel();
    if (timeObserver) avPlayer->removeTimeObserver(timeObserver);
    for (auto* observation : {&statusObservation, &rateObservation, &timeControlObservation, &waitingReasonObservation,
                              &seekableObservation, &layerReadyObservation}) {
        observation->cancel();
    }
    for (auto& observer : notificationObservers) observer.cancel();
    avPlayer->pause();
    avPlayer->replaceCurrentItem(nullptr);
}

// A function-local static is initialised once, even with concurrent first calls, so all hosts
// share this one queue.
DispatchQueue& NativeAVPlayerHost::readQueue() {
    static DispatchQueue queue("engine.avplayerhost.avfread", QualityOfService::userInitiated);
    return queue;
}

void NativeAVPlayerHost::log(const std::string& message) const { EngineLog::emit(message); }

// The number is the current session, so lines from successive loads can be told apart; after a
// teardown and before the next load it reads #0.
std::string NativeAVPlayerHost::tag() const { return "[NativeAVPlayerHost] #" + std::to_string(sessionID) + " "; }

double NativeAVPlayerHost::secondsSinceLoad() const {
    return std::chrono::duration<double>(clock_->uptime() - loadStartTime).count();
}

// Runs in a fixed order: tear down the old item, take over the contract, open a new session, build
// and configure the item, subscribe to it, hand it to the player, then seek. With keepingState the
// old item stays in the player until the new one replaces it; otherwise the player is paused and
// emptied first.
void NativeAVPlayerHost::load(const URL& url, std::optional<double> startPosition,
                              bool appliesPerFrameHDRDisplayMetadata, bool skipMountSeek, bool keepingState,
                              const SessionLoadContract& contract) {
    // With keepingState the teardown leaves the old diagnostics alone, and itemDiagnostics is
    // overwritten further down. This reference keeps them alive until the player has switched
    // items, when they are retired. Without keepingState it stays null, because the teardown
    // resets them itself.
    std::shared_ptr<AVPlayerItemDiagnostics> outgoing;
    if (keepingState) outgoing = itemDiagnostics;
    tearDownItem(keepingState);

    sessionContract = contract;
    surfaceEndFailures = contract.surfaceEndFailures;
    ingestFallbackArmed = contract.armIngestFallback;
    readinessDeadlineSeconds = contract.readinessDeadline;
    isLiveSession = contract.isLive;
    // The immediate start applies to live sessions alone: a contract that asks for it with isLive
    // false yields false here.
    liveJoinStartsImmediately = contract.liveJoinStartsImmediately && contract.isLive;
    liveJoinImmediateStartSpent = false;
    liveJoinImmediateStartProbeInFlight = false;
    liveJoinThinBufferLogged = false;
    liveJoinNoDecisionLogged = false;
    liveJoinHoldWitnessStarted = false;
    liveJoinImmediateStartCutShort = false;

    // Callbacks capture this copy by value, not the member. A callback queued for an earlier load
    // then carries an old number and can be told from the current one, whatever sessionID has
    // become since.
    sessionID = ++sessionCounter;
    const int session = sessionID;
    // Called after the old item is torn down and the new session number is set, but before the new
    // item exists.
    if (onWillAttachItem) onWillAttachItem();
    loadStartTime = clock_->uptime();

    log(tag() + "load url=" + url.absoluteString() +
        " startPos=" + (startPosition ? formatSeconds("%.2fs", *startPosition) : std::string("nil")) + " headers=" +
        (contract.httpHeaders.empty() ? std::string("none") : std::to_string(contract.httpHeaders.size())));
    log(tag() + "layer.isReadyForDisplay=" + (playerLayer->isReadyForDisplay() ? "true" : "false") +
        " t+0.00s (carried in from the previous item when true)");

    std::weak_ptr<NativeAVPlayerHost> weak = weak_from_this();
    // Subscribed before the item is attached, so the change to a first picture cannot slip by. If
    // the change carries no new value, the layer is asked directly.
    layerReadyObservation = (playerLayer->isReadyForDisplay.observe(
        {},
        [weak, session](const NSKeyValueObservedChange<bool>& change) {
            if (auto host = weak.lock())
                host->handleLayerReady(change.newValue.value_or(host->playerLayer->isReadyForDisplay()), session);
        },
        &mainExecutor()));

    AVURLAsset::Options options;
    if (!contract.httpHeaders.empty()) options.httpHeaderFields = contract.httpHeaders;
    options.segmentsStartAtRecoveryPoints = contract.segmentsStartAtRecoveryPoints;
    options.knownBodies = contract.playlistBodies;
    auto asset = AVURLAsset::make(url, options);
    auto item = AVPlayerItem::make(asset);
    item->setAudioTimePitchAlgorithm(std::string(AVAudioTimePitchAlgorithmTimeDomain));
    item->setPreferredForwardBufferDuration(contract.forwardBufferDuration);
    item->setAppliesPerFrameHDRDisplayMetadata(appliesPerFrameHDRDisplayMetadata);
    // The setters may be called before any item exists. They store their values, and each load
    // copies them onto its new item here.
    if (!pendingExternalMetadata.empty()) item->setExternalMetadata(pendingExternalMetadata);
    if (ownsNowPlayingSession) {
        item->setNowPlayingInfo(pendingNowPlayingInfo.empty() ? std::nullopt
                                                              : std::optional<MediaDictionary>(pendingNowPlayingInfo));
    }
    if (contract.armIngestFallback) startCarriageProbe(asset, url, contract.httpHeaders);

    playerItem = item;
    itemDiagnostics = std::make_shared<AVPlayerItemDiagnostics>(item, diagnosticPool, diagnosticRead);
    // The callback is stored inside the diagnostics object itself, so a strong capture would be a
    // reference cycle that keeps the object alive for good.
    std::weak_ptr<AVPlayerItemDiagnostics> weakDiagnostics = itemDiagnostics;
    itemDiagnostics->onSnapshot = [weak, weakDiagnostics, session](const auto& access, const auto& errors,
                                                                   const auto& details, const auto& tracks,
                                                                   ItemDiagnosticRequest request) {
        if (auto host = weak.lock())
            host->handleSnapshot(weakDiagnostics, session, access, errors, details, tracks, request);
    };

    failure = std::nullopt;
    pendingDisplayRejection = std::nullopt;
    pendingSoftwarePathEscalation = std::nullopt;
    lastSuppressedStartupFailure.reset();
    isReady = false;
    // Cleared before installObservers, whose seekable-range subscription asks for an initial
    // value. Clearing afterwards could wipe out the range just reported for this item.
    seekableEnd = 0;
    seekableStart = 0;
    if (contract.readinessDeadline) startReadinessDeadline(item, *contract.readinessDeadline);

    // Subscriptions come before replaceCurrentItem, because attaching the item is what makes its
    // status begin to change.
    installObservers(item, session);

    avPlayer->replaceCurrentItem(item);
    if (outgoing) retireItemDiagnostics(outgoing);

    // The task starts from a weak reference and gives up if the host is already gone. Once
    // running, it holds the host strongly until the probe returns.
    spawn(mainExecutor(), [weak, asset, urlText = url.absoluteString(), session]() -> Task<void> {
        auto host = weak.lock();
        if (!host) co_return;
        co_await host->probeAsset(asset, urlText, session);
    });

    // Zero tolerance on both sides asks for the exact position rather than a nearby keyframe. A
    // missing startPosition seeks to 0; a startPosition of 12.5 becomes 7500 units at a timescale
    // of 600.
    if (!skipMountSeek) {
        const double axis = startPosition.value_or(0);
        log(tag() + "mount seek: item axis " + formatSeconds("%.2f", axis) +
            "s (startPosition=" + (startPosition ? formatSeconds("%.2f", *startPosition) : std::string("nil")) +
            ", live=" + (contract.isLive ? "true" : "false") + ")");
        avPlayer->seek(CMTimeMakeWithSeconds(axis, 600), kCMTimeZero, kCMTimeZero);
    }
}

// Requires the session number and sessionContract of the current load to be set already. Callbacks
// hold the host and the item weakly, so a subscription keeps neither alive, and they run on the
// main executor.
void NativeAVPlayerHost::installObservers(const std::shared_ptr<AVPlayerItem>& item, int session) {
    std::weak_ptr<NativeAVPlayerHost> weak = weak_from_this();
    std::weak_ptr<AVPlayerItem> weakItem = item;
    seekableObservation = (item->seekableTimeRanges.observe(
        {.initial = true},
        [weak, weakItem, session](const auto&) {
            auto host = weak.lock();
            auto observed = weakItem.lock();
            if (host && observed) host->handleSeekableRanges(observed, session);
        },
        &mainExecutor()));
    // The handler gets the item it was subscribed to, not playerItem, which may already point to a
    // later load's item.
    statusObservation = (item->status.observe(
        {},
        [weak, weakItem, session](const auto&) {
            auto host = weak.lock();
            auto observed = weakItem.lock();
            if (host && observed) host->handleItemStatus(observed, session);
        },
        &mainExecutor()));
    // The log line is written for any change, but the published rate is updated just for the
    // matching session, so a late callback cannot overwrite the value of a newer load.
    rateObservation = (avPlayer->rate.observe(
        {},
        [weak, session](const auto&) {
            auto host = weak.lock();
            if (!host) return;
            const float current = host->avPlayer->rate();
            host->log(host->tag() + "rate=" + floatDescription(current));
            if (host->sessionID == session) host->rate = current;
        },
        &mainExecutor()));
    waitingReasonObservation = (avPlayer->reasonForWaitingToPlay.observe(
        {},
        [weak](const auto&) {
            auto host = weak.lock();
            if (!host) return;
            if (auto reason = host->avPlayer->reasonForWaitingToPlay()) host->handleWaitingReason(*reason);
        },
        &mainExecutor()));
    // Copied into the callback so that it goes on judging by the contract of its own load, even
    // after a later load has replaced sessionContract.
    const SessionLoadContract contract = sessionContract;
    timeControlObservation = (avPlayer->timeControlStatus.observe(
        {},
        [weak, session, contract](const auto&) {
            if (auto host = weak.lock()) host->handleTimeControlStatus(session, contract);
        },
        &mainExecutor()));

    // The address serves as a filter: notifications posted by other items in the process are not
    // delivered to these observers.
    const void* object = item.get();
    notificationObservers.push_back(
        observeMediaNotification(AVPlayerItemNewErrorLogEntryNotification, object, &mainExecutor(),
                                 [weak, session](const Notification&) {
                                     if (auto host = weak.lock())
                                         host->requestItemLog(ItemDiagnosticRequest::errorLog, session);
                                 }));
    notificationObservers.push_back(
        observeMediaNotification(AVPlayerItemNewAccessLogEntryNotification, object, &mainExecutor(),
                                 [weak, session](const Notification&) {
                                     if (auto host = weak.lock())
                                         host->requestItemLog(ItemDiagnosticRequest::accessLog, session);
                                 }));
    notificationObservers.push_back(observeMediaNotification(
        AVPlayerItemFailedToPlayToEndTimeNotification, object, &mainExecutor(),
        [weak, session](const Notification& note) {
            if (auto host = weak.lock()) {
                host->handleFailedToPlayToEnd(errorInUserInfo(note.userInfo, AVPlayerItemFailedToPlayToEndTimeErrorKey),
                                              session);
            }
        }));
    notificationObservers.push_back(observeMediaNotification(AVPlayerItemPlaybackStalledNotification, object,
                                                             &mainExecutor(), [weak](const Notification&) {
                                                                 auto host = weak.lock();
                                                                 if (!host) return;
                                                                 host->log(host->tag() + "playbackStalled");
                                                                 host->stallCount = host->stallCount.get() + 1;
                                                             }));
    notificationObservers.push_back(observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, object,
                                                             &mainExecutor(), [weak, session](const Notification&) {
                                                                 if (auto host = weak.lock())
                                                                     host->handleDidPlayToEnd(session);
                                                             }));
    // 60/600 is a tenth of a second, so about ten updates per second at normal speed.
    timeObserver = avPlayer->addPeriodicTimeObserver(CMTimeMake(60, 600), &mainExecutor(),
                                                     [weak, session](CMTime time) {
                                                         auto host = weak.lock();
                                                         if (!host || host->sessionID != session) return;
                                                         double seconds = CMTimeGetSeconds(time);
                                                         // An invalid or indefinite CMTime converts to NaN,
                                                         // which would spoil later comparisons and
                                                         // arithmetic, so it is reported as 0.
                                                         if (!std::isfinite(seconds)) seconds = 0;
                                                         host->renderedTime = seconds;
                                                         // renderedTime follows the player at all times,
                                                         // while currentTime is left alone during a seek;
                                                         // otherwise it would jump back to the old position
                                                         // until the seek lands.
                                                         if (!host->seekInFlight) host->currentTime = seconds;
                                                     });
}

// Polls about every 100 ms until there is proof of playback, a failure, or the time is used up.
// The timeout is in seconds: 2.5 gives 2500 ms and 25 polls, while 0.05 gives 0 by integer
// division and is raised to 1, so the state is examined at least once.
Task<StartupReadiness> NativeAVPlayerHost::awaitPlayable(double timeout) {
    // Keeps the host alive across the suspensions below, where the caller might drop its last
    // reference.
    auto self = shared_from_this();
    const long ms = std::lround(timeout * 1000);
    const long polls = std::max(1L, ms / 100);
    for (long poll = 0; poll < polls; ++poll) {
        if (!playerItem) co_return StartupReadiness::dead;
        if (hasEverPlayed) co_return StartupReadiness::ready;
        // A non-zero width or height shows that video has been decoded far enough to know its
        // dimensions. Audio has none, so it depends on hasEverPlayed.
        const CGSize size = playerItem->presentationSize();
        if (size.width != 0 || size.height != 0) co_return StartupReadiness::ready;
        if (playerItem->status() == AVPlayerItemStatus::failed) co_return StartupReadiness::dead;
        try {
            co_await sleepFor(*clock_, 100ms);
        } catch (const CancellationError&) {
        }
    }
    if (!playerItem) co_return StartupReadiness::awaitingData;
    const CGSize size = playerItem->presentationSize();
    if (hasEverPlayed || size.width != 0 || size.height != 0) co_return StartupReadiness::ready;
    // Out of time: media that has been loaded but not become playable counts as timedOut, and none
    // loaded as awaitingData. An empty or non-finite range is no evidence of data.
    for (const auto& range : playerItem->loadedTimeRanges()) {
        const double seconds = CMTimeGetSeconds(range.duration);
        if (std::isfinite(seconds) && seconds > 0) co_return StartupReadiness::timedOut;
    }
    co_return StartupReadiness::awaitingData;
}

// Clears what belongs to one item. Both modes cancel its loads, tasks and subscriptions;
// keepingState then returns early and leaves the item, the play intent, the position, duration and
// rate in place, so that a reload can swap items without the published values dropping to zero.
void NativeAVPlayerHost::tearDownItem(bool keepingState) {
    // Set first, so that a callback already queued for the old item fails its session comparison
    // while the rest is being dismantled.
    sessionID = 0;
    // Loads of the outgoing asset (the probe, a playlist that hangs) end now, not at their time-out.
    if (playerItem && playerItem->asset()) playerItem->asset()->cancelLoading();
    if (!keepingState) resetItemDiagnostics();
    if (timeObserver) {
        avPlayer->removeTimeObserver(timeObserver);
        timeObserver.reset();
    }
    // Assigning an empty observation after cancelling also releases the callback and what it
    // captured.
    for (auto* observation : {&statusObservation, &rateObservation, &timeControlObservation, &waitingReasonObservation,
                              &seekableObservation, &layerReadyObservation}) {
        observation->cancel();
        *observation = {};
    }
    for (auto& observer : notificationObservers) observer.cancel();
    notificationObservers.clear();
    failure = std::nullopt;
    didReachEnd = false;
    isVideoReadyForDisplay = false;
    prematureEndRecoveryAttempts = 0;
    lastPrematureEndRecoveryPlayhead.reset();
    prematureEndRecoveryInFlight = false;
    didSampleSettledRoute = false;
    detectedVideoFormat = std::nullopt;
    detectedVideoFrameRate = std::nullopt;
    detectedVideoCodecName = std::nullopt;
    carriageWatchdogTask.cancel();
    carriageWatchdogTask = {};
    ingestFallbackArmed = false;
    remoteHLSVideoCarriageRejected = false;
    remoteHLSOriginRefused = false;
    carriageProbeTask.cancel();
    carriageProbeTask = {};
    // Back to pending, so that the next load does not judge its carriage by evidence gathered from
    // the previous asset.
    carriageProbeEvidence = RemoteHLSIngestFallback::CarriageEvidence::pending;
    readinessDeadlineTask.cancel();
    readinessDeadlineTask = {};
    readinessDeadlineSeconds.reset();
    hasEverPlayed = false;
    if (keepingState) {
        isReady = false;
        return;
    }
    // The observers are gone by now, so the changes made here to the player are not reported back;
    // the published values below have to be reset by hand.
    playIntent = false;
    avPlayer->pause();
    avPlayer->replaceCurrentItem(nullptr);
    playerItem.reset();
    isReady = false;
    currentTime = 0;
    renderedTime = 0;
    duration = 0;
    rate = 0;
    // The player is paused and empty, and its observer is gone: the next load subscribes to this
    // value before its item exists, and must not find the old item still playing.
    timeControlStatus = AVPlayerTimeControlStatus::paused;
}

void NativeAVPlayerHost::stop() {
    tearDownItem(true);
    resetItemDiagnostics();
    currentTime = 0;
    renderedTime = 0;
    duration = 0;
    rate = 0;
    timeControlStatus = AVPlayerTimeControlStatus::paused;
    seekableEnd = 0;
}

// The intent is recorded before the player is told, so a change this call triggers already finds
// the new value. pause and setRate keep the same order.
void NativeAVPlayerHost::play() {
    playIntent = true;
    avPlayer->play();
}

void NativeAVPlayerHost::pause() {
    playIntent = false;
    avPlayer->pause();
}

// A rate of 0 counts as a pause. It is not stored as the default rate, which play() uses: after
// setRate(1.5) and setRate(0), play() resumes at 1.5.
void NativeAVPlayerHost::setRate(float newRate) {
    playIntent = newRate != 0;
    if (newRate != 0) avPlayer->setDefaultRate(newRate);
    avPlayer->setRate(newRate);
}

// The value is kept for later loads and also applied to the current item, if there is one. An
// empty dictionary becomes nullopt, which clears the item's information instead of publishing an
// empty set.
void NativeAVPlayerHost::setNowPlayingInfo(MediaDictionary info) {
    pendingNowPlayingInfo = info;
    if (ownsNowPlayingSession && playerItem) {
        playerItem->setNowPlayingInfo(info.empty() ? std::nullopt : std::optional<MediaDictionary>(std::move(info)));
    }
}

void NativeAVPlayerHost::setExternalMetadata(AVMetadataItems items) {
    pendingExternalMetadata = items;
    if (playerItem) playerItem->setExternalMetadata(std::move(items));
}

// Marks the end without a notification from the player. Repeated calls, or one after the end has
// already been recorded, do nothing, so the flag changes at most once per item; tearDownItem
// lowers it again.
void NativeAVPlayerHost::synthesizeEndOfMedia() {
    if (didReachEnd.get()) return;
    log(tag() + "synthesized end-of-media (tail park, #169)");
    didReachEnd = true;
}

}  // namespace halvex
