// Item failure handling (deferred, held, handed over, escalated or published), the failure record,
// and the end of media with its premature-end recovery.
#include <cmath>

#include "HalvexEngine/io/TrustRefusal.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"

namespace halvex {

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Turns a failed player item or an early end of media into one outcome for the host. Item failures
// pass through handleItemFailure: after playback has begun they wait for a delayed confirmation,
// and before that they are held, signalled to the engine, escalated to the software path or
// published. The end of media first goes through recoverFromPrematureEnd, which may seek in place,
// and sets didReachEnd only when that declines. Delayed work compares the item, the failure token
// or the session number before it acts, so that an old event does not touch a newer load.
std::optional<int> trustRefusalCodeOf(const std::optional<NSError>& error) {
    const NSError* current = error ? &*error : nullptr;
    // Walks from the error down through its underlying errors, eight levels at most, so a long or
    // circular chain still ends. The outermost match wins.
    for (int depth = 0; current && depth < 8; ++depth, current = current->underlyingError.get()) {
        if (current->domain == NSURLErrorDomain && current->code <= -1200 && current->code >= -1206) {
            return static_cast<int>(current->code);
        }
    }
    return std::nullopt;
}

}  // namespace

// A trust refusal in the item's own error chain comes first, then the code passed in, and only
// then the general failure. With neither refusal nor error, the record has the message alone.
PlaybackErrorInfo nativeFailureRecord(const std::string& message, const std::optional<NSError>& error,
                                      std::optional<int> trustRefusalCode) {
    if (auto code = trustRefusalCodeOf(error)) {
        return PlaybackErrorInfo::make(PlaybackErrorKind::sourceCertificateRejected(), trustRefusalMessage(*code),
                                       std::string(NSURLErrorDomain), *code);
    }
    if (trustRefusalCode) {
        return PlaybackErrorInfo::make(PlaybackErrorKind::sourceCertificateRejected(),
                                       trustRefusalMessage(*trustRefusalCode), std::string(NSURLErrorDomain),
                                       *trustRefusalCode);
    }
    if (!error) return PlaybackErrorInfo::make(PlaybackErrorKind::nativeItemFailed(), message);
    return PlaybackErrorInfo::make(PlaybackErrorKind::nativeItemFailed(), message, error->domain, error->code);
}

// The relay's refusal is asked for at publishing time, so one noted after the item failed is still
// included. The callback is optional, and a null item simply adds no error.
void NativeAVPlayerHost::publishFailureRecord(const std::string& description,
                                              const std::shared_ptr<AVPlayerItem>& item) {
    std::optional<int> relayRefusal;
    if (upstreamTrustRefusal) relayRefusal = upstreamTrustRefusal();
    failure = nativeFailureRecord(description, item ? item->error() : std::nullopt, relayRefusal);
}

// The order of the tests decides the outcome: each branch that takes the failure returns, and
// publishing is left for last.
void NativeAVPlayerHost::handleItemFailure(const std::string& description, const std::shared_ptr<AVPlayerItem>& item) {
    if (!playerItem || playerItem != item) return;
    // Raised for each accepted failure, so a confirmation still waiting on an earlier one finds
    // its token outdated and only the latest can publish.
    const int token = ++failureConfirmToken;
    // Once playback has been established, the startup branches below no longer apply. The current
    // position is kept so that the confirmation can tell whether the player moved on.
    if (hasEverPlayed) {
        const double clock = renderedTime.get();
        log(tag() + "item.status=.failed after playback established (tcs=" +
            std::to_string(static_cast<int>(avPlayer->timeControlStatus())) + " clock=" + formatSeconds("%.2f", clock) +
            "); deferring possibly-spurious failure: " + description);
        startDeferredConfirmation(token, item, clock, description);
        return;
    }
    const auto error = item->error();
    // While the gate is active the failure is only remembered, not published, and the description
    // kept is that of the latest one.
    if (startupReadinessGateActive) {
        lastSuppressedStartupFailure = description;
        log(tag() + "startup .failed (code=" + (error ? std::to_string(error->code) : std::string("?")) +
            ") held by the readiness gate: " + description);
        return;
    }
    // Applies only while the ingest is armed and has not already been handed this session, so a
    // repeated refusal falls through to the later branches.
    if (error && ingestFallbackArmed && !remoteHLSOriginRefused.get() && error->domain == NSURLErrorDomain &&
        (error->code == -1013 || error->code == -1102)) {
        log(tag() + "origin refused the native mount (" + error->domain + "/" + std::to_string(error->code) +
            "); handing the session to the live ingest (HV#363)");
        remoteHLSOriginRefused = true;
        return;
    }
    if (error && (error->code == -11868 || error->code == -11848 || error->code == -1002)) {
        log(tag() + "startup .failed is a master rejection (code=" + std::to_string(error->code) +
            "); signalling engine for media fallback instead of surfacing");
        const auto again = item->error();
        pendingDisplayRejection = DisplayRejection{error->code, description,
                                                   again ? std::optional<std::string>(again->domain) : std::nullopt};
        return;
    }
    // Asked after the engine signals above and before publishing, so a failure the software path
    // takes over does not appear as an error.
    if (escalateRefusedMedia(description, item, renderedTime.get())) return;
    publishFailureRecord(description, item);
}

// Returns true when the request is set, and the caller must then not publish. A missing error or
// availability callback reaches shouldEscalate as an empty value.
bool NativeAVPlayerHost::escalateRefusedMedia(const std::string& description, const std::shared_ptr<AVPlayerItem>& item,
                                              double clock) {
    const auto error = item ? item->error() : std::nullopt;
    std::optional<std::string> domain;
    if (error) domain = error->domain;
    std::optional<SoftwarePathEscalation::Availability> availability;
    if (softwarePathAvailability) availability = softwarePathAvailability();
    if (!SoftwarePathEscalation::shouldEscalate(domain, availability)) return false;
    const std::string position = std::isfinite(clock) ? formatSeconds("%.2f", clock) + "s" : "an unreadable position";
    log(tag() + "#561 AVPlayer refused the media (" + domain.value_or("") + "/" +
        std::to_string(error ? error->code : 0) + ") at " + position +
        "; handing the session to the engine's own decoder instead of surfacing: " + description);
    // The request carries the position to resume from. An unreadable or negative clock becomes 0:
    // -0.2 starts at the beginning, 73.4 is kept.
    pendingSoftwarePathEscalation = SoftwarePathEscalation::Request{domain.value_or(""), error ? error->code : 0,
                                                                    description,
                                                                    std::isfinite(clock) && clock >= 0 ? clock : 0.0};
    return true;
}

void NativeAVPlayerHost::startDeferredConfirmation(int token, std::shared_ptr<AVPlayerItem> item, double clock,
                                                   std::string description) {
    std::weak_ptr<NativeAVPlayerHost> weak = weak_from_this();
    Clock* timeSource = clock_;
    spawn(mainExecutor(), [weak, token, item, clock, description, timeSource]() {
        return confirmDeferredFailure(weak, token, item, clock, description, timeSource);
    });
}

// ---- end of media ----------------------------------------------------------------------------------

void NativeAVPlayerHost::handleFailedToPlayToEnd(const std::optional<NSError>& error, int session) {
    // Logged before the session check, so a late notice from an old session still leaves a trace
    // even though it changes nothing.
    log(tag() + "failedToPlayToEndTime" +
        (error ? " " + error->domain + "/" + std::to_string(error->code) + " '" + error->localizedDescription + "'"
               : std::string()));
    const std::string message = error ? error->localizedDescription
                                      : "The live stream stopped (the source could not continue).";
    if (sessionID != session || !playerItem) return;
    // With surfaceEndFailures the notice is treated like an item failure, including the delayed
    // confirmation. Otherwise it is only counted, and only after playback has begun.
    if (surfaceEndFailures) {
        handleItemFailure(message, playerItem);
    } else if (hasEverPlayed) {
        endFailureCount = endFailureCount.get() + 1;
    }
}

void NativeAVPlayerHost::handleDidPlayToEnd(int session) {
    log(tag() + "didPlayToEndTime");
    std::weak_ptr<NativeAVPlayerHost> weak = weak_from_this();
    // The recovery has to wait for a seek, so it runs as a task. The session is compared before it
    // and again after it, because a load may happen in between.
    spawn(mainExecutor(), [weak, session]() -> Task<void> {
        auto host = weak.lock();
        if (!host || host->sessionID != session) co_return;
        const bool recovered = co_await host->recoverFromPrematureEnd();
        if (recovered) co_return;
        if (host->sessionID == session) host->didReachEnd = true;
    });
}

// Returns true when the end was handled here and must not be reported, and false when it stands as
// the real end.
Task<bool> NativeAVPlayerHost::recoverFromPrematureEnd() {
    // Keeps the host alive across the waits below, since members are used after each of them.
    auto self = shared_from_this();
    if (!playIntent || didReachEnd.get()) co_return false;
    const PrematureEndReading reading = co_await takePrematureEndReading();
    const double p = reading.playhead;
    const double d = duration.get();
    // The negated comparisons also reject a NaN duration. At most three recoveries are made, and
    // the playhead must be more than one second short: 98.5 of 100 qualifies, 99.2 does not.
    if (isLiveSession || !(d > 0) || !std::isfinite(p) || prematureEndRecoveryAttempts > 2 || !(d - p > 1.0)) {
        co_return false;
    }
    // Seeking helps only if the player can reach media beyond the playhead, so at least one second
    // must be seekable past it.
    if (!reading.seekableEnd || !std::isfinite(*reading.seekableEnd) || *reading.seekableEnd - p < 1.0) co_return false;
    // Requires half a second of progress since the last recovery. After one at 40.0, an end at
    // 40.3 is accepted as final, as is an end at an earlier position, while 41.0 tries again.
    if (lastPrematureEndRecoveryPlayhead && p - *lastPrematureEndRecoveryPlayhead < 0.5) co_return false;
    ++prematureEndRecoveryAttempts;
    lastPrematureEndRecoveryPlayhead = p;
    prematureEndRecoveryInFlight = true;
    const int session = sessionID;
    log(tag() + "HV#287 premature end: playhead=" + formatSeconds("%.3f", p) +
        "s duration=" + formatSeconds("%.3f", d) + "s seekableEnd=" + formatSeconds("%.3f", *reading.seekableEnd) +
        "s loadedEnd=" + formatSeconds("%.3f", reading.loadedEnd.value_or(-1.0)) + "s; " +
        formatSeconds("%.1f", d - p) +
        "s of the presentation lies past the end AVPlayer reported, re-seeking in place (attempt " +
        std::to_string(prematureEndRecoveryAttempts) + ")");
    co_await seek(p, std::nullopt);
    // A new load during the seek owns the player now, so play must not be called on its behalf.
    if (sessionID != session) co_return true;
    avPlayer->play();
    prematureEndRecoveryInFlight = false;
    // Takes the status straight from the player after the flag is lowered, so the host's copy
    // matches the resumed player.
    timeControlStatus = avPlayer->timeControlStatus();
    const PrematureEndReading after = co_await takePrematureEndReading();
    log(tag() + "HV#287 resumed: rate=" + floatDescription(avPlayer->rate()) +
        " t=" + formatSeconds("%.3f", after.playhead) + "s");
    co_return true;
}

// Waits five seconds and then judges by what the player is doing rather than by the error.
Task<void> NativeAVPlayerHost::confirmDeferredFailure(std::weak_ptr<NativeAVPlayerHost> weak, int token,
                                                      std::shared_ptr<AVPlayerItem> item, double clock,
                                                      std::string description, Clock* timeSource) {
    try {
        co_await sleepFor(*timeSource, 5s);
    } catch (const CancellationError&) {
    }
    auto host = weak.lock();
    if (!host || host->failureConfirmToken != token || !host->playerItem || host->playerItem != item) co_return;
    const double now = host->renderedTime.get();
    const auto status = host->avPlayer->timeControlStatus();
    // More than half a second of movement counts as recovery even if the player is waiting at this
    // moment: from 12.0, a clock of 12.6 clears the failure and 12.4 does not.
    const bool advanced = now > clock + 0.5;
    const std::string tcs = std::to_string(static_cast<int>(status));
    if (status == AVPlayerTimeControlStatus::playing || advanced) {
        host->log(host->tag() + "deferred failure cleared: player recovered (tcs=" + tcs +
                  " clock=" + formatSeconds("%.2f", now) + " advanced=" + (advanced ? "true" : "false") + ")");
        co_return;
    }
    host->log(host->tag() + "deferred failure confirmed: player stopped (tcs=" + tcs +
              " clock=" + formatSeconds("%.2f", now) + ")");
    // Escalation uses the position read now, not the one from the time of failure. Publishing
    // follows only when it declines.
    if (!host->escalateRefusedMedia(description, item, now)) host->publishFailureRecord(description, item);
}

}  // namespace halvex
