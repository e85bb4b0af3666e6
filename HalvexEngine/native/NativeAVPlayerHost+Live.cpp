// The live join (HV#440): cutting the player's stall-avoidance wait once enough is buffered, and the
// witness that records how a wait the host left alone ended.
#include <cmath>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"

namespace halvex {

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Decides whether a waiting live stream may start at once, which needs a buffer that is not empty
// and reaches at least 1.5 seconds ahead. A stall-avoidance wait reported to handleWaitingReason
// starts one probe, which takes a reading and either starts the player or leaves it alone. In the
// second case a witness samples the same item until the wait is over and logs a single sentence.
// The liveJoin flags link these steps: they allow one start and one probe at a time, and tell the
// witness how the wait ended.
constexpr double kFloor = 1.5;

// Exactly 1.5 passes and 1.49 does not; an infinite or NaN reading never passes. The log texts
// spell the floor as 1.50s, so a change to the constant must be made there too.
bool reachesFloor(const LiveJoinBufferReading& reading) {
    return !reading.bufferEmpty && std::isfinite(reading.aheadSeconds) && reading.aheadSeconds >= kFloor;
}

// Handles a wait that ended before the witness had taken a sample, where there are no figures to
// print.
std::string lastReadingText(const std::optional<LiveJoinBufferReading>& last) {
    if (!last) {
        return "no reading of its own was taken before it ended, so the cushion named at the refusal is the last one "
               "measured (floor 1.50s)";
    }
    std::string text = "last reading ahead " + formatSeconds("%.2f", last->aheadSeconds) +
                       "s, empty=" + (last->bufferEmpty ? "true" : "false") + ", floor 1.50s";
    if (auto note = last->rangeNote()) text += "; " + *note;
    return text;
}

}  // namespace

// Does nothing once the immediate start is spent. Any reason other than minimising stalls is
// ignored, as is a wait while the user does not intend to play.
void NativeAVPlayerHost::handleWaitingReason(const std::string& reason) {
    if (!liveJoinStartsImmediately || liveJoinImmediateStartSpent) return;
    if (timeControlStatus.get() == AVPlayerTimeControlStatus::playing) {
        // Playing on a ready item means the join succeeded unaided, so the chance is used up and a
        // later stall is not cut short. If the item is not ready, the chance is kept.
        if (playerItem && playerItem->status() == AVPlayerItemStatus::readyToPlay) liveJoinImmediateStartSpent = true;
        return;
    }
    if (!playIntent || timeControlStatus.get() != AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate ||
        reason != AVPlayerWaitingToMinimizeStallsReason || liveJoinImmediateStartProbeInFlight || !playerItem) {
        return;
    }
    // Set before the task is spawned, so further waiting notices cannot start a second probe while
    // this one is reading.
    liveJoinImmediateStartProbeInFlight = true;
    const auto triggeredAt = clock_->uptime();
    std::weak_ptr<NativeAVPlayerHost> weak = weak_from_this();
    auto item = playerItem;
    spawn(mainExecutor(), [weak, item, triggeredAt]() { return probeLiveJoin(weak, item, triggeredAt); });
}

void NativeAVPlayerHost::startLiveJoinWitness(std::shared_ptr<AVPlayerItem> item) {
    liveJoinHoldWitnessStarted = true;
    const auto startedAt = clock_->uptime();
    const int session = sessionID;
    std::weak_ptr<NativeAVPlayerHost> weak = weak_from_this();
    Clock* clock = clock_;
    spawn(mainExecutor(), [weak, item, startedAt, session, clock]() {
        return runLiveJoinHoldWitness(weak, item, startedAt, session, clock);
    });
}

// Rechecks everything after the reading, because the wait may have ended or playback been given up
// while it was taken.
Task<void> NativeAVPlayerHost::probeLiveJoin(std::weak_ptr<NativeAVPlayerHost> weak, std::shared_ptr<AVPlayerItem> item,
                                             Clock::Duration triggeredAt) {
    if (!weak.lock()) co_return;
    const LiveJoinBufferReading reading = co_await liveJoinReading(item);
    auto host = weak.lock();
    // A load that replaced the item meanwhile started its own join (its flags are fresh): this
    // reading speaks for an item that is gone and decides nothing for the new one.
    if (!host || host->playerItem != item) co_return;
    const auto status = host->timeControlStatus.get();
    // The wait is already over, so there is nothing to cut short. The sentence is logged once
    // only, with the time since the trigger.
    if (host->liveJoinImmediateStartSpent || !host->playIntent ||
        status != AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate) {
        if (!host->liveJoinNoDecisionLogged) {
            host->liveJoinNoDecisionLogged = true;
            const double elapsed = std::chrono::duration<double>(host->clock_->uptime() - triggeredAt).count();
            host->log(host->tag() + liveJoinHoldOverSentence(status == AVPlayerTimeControlStatus::playing, elapsed));
        }
    } else if (host->liveJoinStartsImmediately && reachesFloor(reading)) {
        // Spent blocks further starts, while CutShort tells the witness that the host ended the
        // wait. Both are set before the player is told to start, so whatever reacts to the start
        // already sees them.
        host->liveJoinImmediateStartSpent = true;
        host->liveJoinImmediateStartCutShort = true;
        // A default rate of 0 would leave the player paused, so normal speed is used instead.
        float rate = host->avPlayer->defaultRate();
        if (rate == 0) rate = 1.0f;
        host->log(host->tag() + "HV#440 live join: cutting the stall-avoidance wait short at rate " +
                  floatDescription(rate) + " (buffer ahead " + formatSeconds("%.2f", reading.aheadSeconds) + "s)");
        host->avPlayer->playImmediately(rate);
    } else {
        if (!host->liveJoinThinBufferLogged) {
            host->liveJoinThinBufferLogged = true;
            std::string line = host->tag() + "HV#440 live join: leaving the stall-avoidance wait alone (buffer ahead " +
                               formatSeconds("%.2f", reading.aheadSeconds) +
                               "s, empty=" + (reading.bufferEmpty ? "true" : "false") + ", floor 1.50s)";
            if (auto note = reading.rangeNote()) line += "; " + *note;
            host->log(line);
        }
        // Later probes may refuse again during the same join, but one witness is enough to follow
        // the wait.
        if (!host->liveJoinHoldWitnessStarted) host->startLiveJoinWitness(item);
    }
    // Each branch past the item check arrives here, so the next waiting notice can start a new
    // probe and the buffer is judged again.
    host->liveJoinImmediateStartProbeInFlight = false;
}

// Only observes: it never starts the player or changes a host flag. It takes the session number
// and clock as arguments because it must still write its line when the host is gone.
Task<void> NativeAVPlayerHost::runLiveJoinHoldWitness(std::weak_ptr<NativeAVPlayerHost> weak,
                                                      std::shared_ptr<AVPlayerItem> item, Clock::Duration startedAt,
                                                      int session, Clock* clock) {
    std::optional<LiveJoinBufferReading> last;
    int samples = 0;
    LiveJoinHoldOutcome outcome = LiveJoinHoldOutcome::hostGone;
    while (true) {
        try {
            co_await sleepFor(*clock, 250ms);
        } catch (const CancellationError&) {
        }
        auto host = weak.lock();
        if (!host) {
            outcome = LiveJoinHoldOutcome::hostGone;
            break;
        }
        if (!host->playerItem || host->playerItem != item) {
            outcome = LiveJoinHoldOutcome::itemReplaced;
            break;
        }
        // Tested before the general check below because a cut also sets the spent flag, and would
        // otherwise be reported as a wait that ended by itself.
        if (host->liveJoinImmediateStartCutShort) {
            outcome = LiveJoinHoldOutcome::cutShort;
            break;
        }
        if (host->liveJoinImmediateStartSpent || !host->playIntent ||
            host->timeControlStatus.get() != AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate) {
            outcome = LiveJoinHoldOutcome::ended;
            break;
        }
        // Released before the reading so that the witness does not prolong the host's life while
        // it waits.
        host.reset();
        const LiveJoinBufferReading reading = co_await liveJoinReading(item);
        if (reachesFloor(reading)) {
            last = reading;
            outcome = LiveJoinHoldOutcome::reachedFloor;
            break;
        }
        last = reading;
        // The counter reaches 20 after twenty readings below the floor, so the twenty-first is the
        // last. At 250 ms each that is a little over five seconds, plus the time the readings
        // take.
        if (samples == 20) {
            outcome = LiveJoinHoldOutcome::samplingExhausted;
            break;
        }
        ++samples;
    }
    const std::string t = formatSeconds("%.2f", std::chrono::duration<double>(clock->uptime() - startedAt).count());
    std::string sentence;
    switch (outcome) {
        // This outcome is set only after a reading has been stored, so last has a value here. The
        // other sentences allow for its absence.
        case LiveJoinHoldOutcome::reachedFloor:
            sentence = "the wait was still standing " + t +
                       "s after the refusal when the buffer reached the floor (ahead " +
                       formatSeconds("%.2f", last->aheadSeconds) +
                       "s, floor 1.50s); observed only, the decision is still taken at the edges";
            break;
        case LiveJoinHoldOutcome::ended:
            sentence = "the wait ended " + t + "s after the refusal without the buffer reaching the floor (" +
                       lastReadingText(last) + ")";
            break;
        case LiveJoinHoldOutcome::cutShort:
            sentence = "the wait was cut short at an edge " + t +
                       "s after the refusal, so the cushion had crossed the floor by then (" +
                       (last ? "last sample ahead " + formatSeconds("%.2f", last->aheadSeconds) + "s"
                             : std::string("this witness took no sample of its own")) +
                       ", floor 1.50s)";
            break;
        case LiveJoinHoldOutcome::itemReplaced:
            sentence = "the wait was still standing " + t +
                       "s after the refusal when the item was replaced, so this join was abandoned rather than "
                       "resolved (" +
                       lastReadingText(last) + ")";
            break;
        case LiveJoinHoldOutcome::hostGone:
            sentence = "the wait was still standing " + t + "s after the refusal when the host went away (" +
                       lastReadingText(last) + ")";
            break;
        case LiveJoinHoldOutcome::samplingExhausted:
            sentence = "the wait was still standing after " + t +
                       "s of sampling and the buffer had not reached the floor (" + lastReadingText(last) + ")";
            break;
    }
    // Written through EngineLog with the captured session number, because the host may no longer
    // exist.
    EngineLog::emit("[NativeAVPlayerHost] #" + std::to_string(session) + " HV#440 live join: " + sentence);
}

}  // namespace halvex
