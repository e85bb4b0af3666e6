// The packet-store drainer: a half-second tick on the main executor that decodes, per channel fed
// by an embedded stream, the stored packets of a window around the playhead, folds the events into
// the channel's cues and states what it delivered and how far subtitles are resolved.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/rational.h>
}

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/subtitles/SubtitleCueList.h"
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"
#include "HalvexEngine/subtitles/SubtitlePrefetchTelemetry.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"

namespace halvex {

namespace {

// Stored packets become cues in passes over the drain targets, which map a channel to its embedded
// stream. A new channel or a playhead jump opens a fresh window with a new decoder; otherwise
// reading continues after the cursor's last decoded time. Packets behind a suspected harvest gap
// are held back, the rest are folded into a working copy of the cues, and that copy is published
// if it changed. The cursor saved at the end feeds the next pass and the resolution statements.
constexpr double drainBehindSeconds = 15;
constexpr double drainAheadSeconds = 60;
constexpr std::size_t maxPacketsPerTick = 256;
// At two ticks a second, a suspected gap holds decoding back for about ten seconds before the
// drainer goes on without the missing packets.
constexpr int harvestGapTicks = 20;
constexpr double retainedSeconds = SubtitleSession::cueRetentionSeconds;

double uptimeSeconds(platform::Clock& clock) { return std::chrono::duration<double>(clock.uptime()).count(); }

// The session is held weakly and locked just for the length of one pass, so this task does not
// keep it alive across a sleep. The clock is kept by reference and must outlive the coroutine.
platform::Task<void> drainLoop(std::weak_ptr<SubtitleSession> weak, platform::Clock& clock) {
    for (;;) {
        if (platform::isCancelled()) co_return;
        try {
            co_await platform::sleepFor(clock, std::chrono::milliseconds(500));
        } catch (...) {
            // An interrupted sleep ends the loop quietly; nothing here needs undoing, as the drain
            // state belongs to the session.
            co_return;
        }
        auto session = weak.lock();
        if (!session || platform::isCancelled()) co_return;
        session->drainSubtitlePackets();
    }
}

// The first `max` packets, plus those after it sharing the last one's time.
void capPackets(std::vector<StoredSubtitlePacket>& packets, std::size_t max) {
    // Relies on packets sorted by time and on max being at least 1. The next window opens strictly
    // after the last decoded time, so a packet left behind with that same time would be lost. With
    // max 2 and times 1, 2, 2, 3 the first three are kept.
    if (packets.size() <= max) return;
    std::size_t end = max;
    const double last = packets[max - 1].ptsSeconds;
    while (end < packets.size() && packets[end].ptsSeconds == last) ++end;
    packets.resize(end);
}

}  // namespace

std::vector<SubtitleCue> SubtitleSession::cues(SubtitleChannel channel) const {
    return channel == SubtitleChannel::primary ? subtitleCues.get() : secondarySubtitleCues.get();
}

void SubtitleSession::setCues(std::vector<SubtitleCue> list, SubtitleChannel channel) {
    if (channel == SubtitleChannel::primary) {
        subtitleCues = std::move(list);
    } else {
        secondarySubtitleCues = std::move(list);
    }
}

void SubtitleSession::syncProtectedSubtitleStreams() {
    auto store = host_.subtitlePacketStore();
    if (!store) return;
    std::set<std::int32_t> streams;
    // A set, so two channels reading the same stream protect it once, and releasing one of them
    // leaves it protected for the other.
    for (const auto& [channel, stream] : subtitleDrainTargets_) streams.insert(stream);
    store->setProtectedStreams(std::move(streams));
}

void SubtitleSession::startSubtitleDrainer() {
    // The task sleeps before its first pass, so this direct pass spares a newly chosen track that
    // half second. It also serves a channel added while the task is already running.
    drainSubtitlePackets();
    if (subtitleDrainerTask_) return;
    subtitleDrainerTask_ = platform::spawn(platform::mainExecutor(), drainLoop(weak_from_this(), host_.clock()));
}

void SubtitleSession::releaseSubtitleDrainChannel(SubtitleChannel channel, SubtitleDrainStopReason reason) {
    // The target goes first, so that the protected streams and the emptiness test below see just
    // the channels that remain.
    subtitleDrainTargets_.erase(channel);
    subtitleDrainDecoders_.erase(channel);
    subtitleDrainCursors_.erase(channel);
    subtitleResolutionLastFrontier_.erase(channel);
    subtitleResolutionCoverageStated_.erase(channel);
    subtitleDeliveryLastOutcome_.erase(channel);
    syncProtectedSubtitleStreams();
    if (subtitleDrainTargets_.empty()) stopSubtitleDrainer(reason);
}

// The drain targets are left in place. As the cursors are gone, a later pass over those targets
// begins with a fresh window and a new decoder.
void SubtitleSession::stopSubtitleDrainer(SubtitleDrainStopReason reason) {
    if (subtitleDrainerTask_) subtitleDrainerTask_->cancel();
    subtitleDrainerTask_.reset();
    subtitleDrainDecoders_.clear();
    subtitleDrainCursors_.clear();
    subtitleResolutionLastFrontier_.clear();
    subtitleResolutionCoverageStated_.clear();
    subtitleDeliveryLastOutcome_.clear();
    // Makes the next pass count zero elapsed time instead of the whole pause.
    subtitleDrainLastTickUptime_.reset();
    cancelSubtitleForwardPrefetch(reason);
}

void SubtitleSession::drainSubtitlePackets() {
    if (subtitleDrainTargets_.empty()) return;
    auto store = host_.subtitlePacketStore();
    if (!store) return;
    // Repeated on each pass because the store is fetched from the host anew and may not be the one
    // that was told before.
    syncProtectedSubtitleStreams();
    const double playhead = host_.sourceTime();
    store->extendHarvest(SubtitlePacketWriter::pump, playhead);
    const double now = uptimeSeconds(host_.clock());
    const double elapsed = subtitleDrainLastTickUptime_ ? now - *subtitleDrainLastTickUptime_ : 0;
    subtitleDrainLastTickUptime_ = now;
    bool jumped = false;
    const auto targets = subtitleDrainTargets_;  // a channel's pass never changes the targets, but stay safe
    for (const auto& [channel, stream] : targets) drainChannel(channel, stream, playhead, elapsed, *store, jumped);
    // Done once after the loop, so two channels that saw the same jump re-arm the prefetch a
    // single time.
    if (jumped) armSubtitleForwardPrefetch(std::nullopt);
}

void SubtitleSession::drainChannel(SubtitleChannel channel, std::int32_t stream, double p, double elapsed,
                                   SubtitlePacketStore& store, bool& jumped) {
    // This iterator is read again at the end to restore the read position, so nothing in between
    // may erase the channel's cursor.
    const auto existing = subtitleDrainCursors_.find(channel);
    const bool hadCursor = existing != subtitleDrainCursors_.end();
    SubtitleDrainCursor cursor = hadCursor ? existing->second : SubtitleDrainCursor{};
    bool fresh = !hadCursor;
    // The playhead's movement is judged against the real time since the last pass, so a late tick
    // with steady playback need not look like a seek.
    if (hadCursor && SubtitleDrainCursor::playheadJumped(cursor.lastPlayhead, p, std::max(elapsed, 0.0))) {
        fresh = true;
        jumped = true;
    }
    double from = 0;
    const double through = p + drainAheadSeconds;
    if (fresh) {
        from = p - drainBehindSeconds;
        // A display set stays on screen until the next packet of its stream, however long ago it
        // began: a fresh window reaches back to the last packet before it, or a picture that began
        // more than the look-behind ago is never decoded and only its clearing arrives.
        if (const auto inEffect = store.previousPacketTime(stream, from)) from = *inEffect;
        // The old decoder's state belongs to the stream position before the jump; dropping it
        // makes the code below build a new one for this window.
        subtitleDrainDecoders_.erase(channel);
        const auto old = pgsStaleArrivalGates_.find(channel);
        pgsStaleArrivalGates_[channel] = PGSStaleArrivalGate::restarted(
            old != pgsStaleArrivalGates_.end() ? &old->second : nullptr);
        cursor = SubtitleDrainCursor{};
        cursor.coverageStart = from;
    } else if (cursor.lastDecodedPts <= through - 1) {
        // The smallest double above the last decoded time: that packet is not decoded twice, and
        // no later one is skipped.
        from = std::nextafter(cursor.lastDecodedPts, std::numeric_limits<double>::infinity());
    } else {
        // Less than a second of new look-ahead is not worth a pass: at playhead 100 the window
        // ends at 160, so a last decoded time of 159.5 waits. The playhead is still saved, or the
        // next jump test would compare several ticks of movement with one tick of time.
        subtitleDrainCursors_[channel].lastPlayhead = p;
        noteSubtitleResolutionChange(channel, stream, p);
        return;
    }

    if (!subtitleDrainDecoders_.count(channel)) {
        // A failed creation leaves no entry, so the next pass that gets this far tries again.
        if (auto decoder = host_.makeSubtitleDecoder(stream)) subtitleDrainDecoders_[channel] = std::move(decoder);
    }
    const auto fence = host_.fence();
    SubtitleDeliveryStatement::Figures figures;
    figures.loadGeneration = fence.loadGeneration;
    figures.seekGeneration = fence.seekGeneration;
    figures.stream = stream;
    figures.playhead = p;
    auto decoderEntry = subtitleDrainDecoders_.find(channel);
    if (decoderEntry == subtitleDrainDecoders_.end()) {
        figures.noDecoder = true;
        const auto last = subtitleDeliveryLastOutcome_.find(channel);
        // The missing decoder is logged on a fresh window or when the outcome changes, not on
        // every tick.
        const bool repeat = !fresh && last != subtitleDeliveryLastOutcome_.end() &&
                            last->second == SubtitleDeliveryStatement::Outcome::noDecoder;
        if (!repeat) EngineLog::emit(SubtitleDeliveryStatement::line(figures));
        subtitleDeliveryLastOutcome_[channel] = SubtitleDeliveryStatement::Outcome::noDecoder;
        cursor.lastPlayhead = p;
        subtitleDrainCursors_[channel] = cursor;
        return;
    }
    EmbeddedSubtitleDecoder& decoder = *decoderEntry->second;

    auto packets = store.packets(stream, from, through);
    capPackets(packets, maxPacketsPerTick);

    // Harvest gaps: a packet that entered the store after its successor and lies at or after the
    // playhead means the store may still lack packets just after it.
    std::optional<std::size_t> gapIndex;
    {
        std::optional<std::size_t> previous;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            // A sequence of 0 gives no arrival order, so such packets are left out of the
            // comparison.
            if (packets[i].sequence == 0) continue;
            // Example at playhead 100: a packet at 101 with sequence 40 precedes one at 105 with
            // sequence 12. The earlier time arrived later, so the harvest may still be filling in
            // between them, and 101 becomes the gap packet.
            if (previous && packets[*previous].sequence > packets[i].sequence && packets[*previous].ptsSeconds >= p) {
                gapIndex = previous;
                break;
            }
            previous = i;
        }
    }
    if (gapIndex) {
        const auto& gapPacket = packets[*gapIndex];
        const bool same = cursor.harvestGapAt == gapPacket.ptsSeconds &&
                          cursor.harvestGapSequence == gapPacket.sequence;
        // A different gap restarts the countdown, so a harvest that keeps filling in packets is
        // given the full wait after each new one.
        if (!same) {
            cursor.harvestGapAt = gapPacket.ptsSeconds;
            cursor.harvestGapSequence = gapPacket.sequence;
            cursor.harvestGapTicksLeft = harvestGapTicks;
        } else if (cursor.harvestGapTicksLeft > 0) {
            --cursor.harvestGapTicksLeft;
        }
        if (cursor.harvestGapTicksLeft > 0) {
            figures.gapAt = gapPacket.ptsSeconds;
            // The gap packet itself is still decoded; what follows it waits. The next window
            // therefore starts behind it and usually meets the recorded gap in the branch below.
            packets.resize(*gapIndex + 1);
        }
    } else if (!fresh && cursor.harvestGapAt && *cursor.harvestGapAt >= p && cursor.harvestGapTicksLeft > 0) {
        // Still waiting on a recorded gap: hold back unless the window begins with a packet that
        // arrived after the gap's packet.
        if (!packets.empty() && packets.front().sequence <= cursor.harvestGapSequence) {
            --cursor.harvestGapTicksLeft;
            figures.gapAt = cursor.harvestGapAt;
            packets.clear();
        }
    }

    std::vector<SubtitleCue> working = cues(channel);
    bool changed = false;
    if (fresh) {
        for (auto& cue : working) {
            // An open-ended cue has no known end yet. It is cut at the window's start so that it
            // does not lie over what the fresh decode is about to deliver.
            if (cue.endTime - cue.startTime > SubtitleCueList::openEndedSpanSeconds && cue.startTime < from &&
                from < cue.endTime) {
                cue.endTime = from;
                changed = true;
            }
        }
    }

    std::optional<double> lastDecodedPts;
    std::uint64_t lastDecodedSequence = 0;
    for (const auto& packet : packets) {
        ++figures.packets;
        // Recorded before decoding, so a packet that yields no event still moves the read position
        // and is not tried again on the next tick.
        lastDecodedPts = packet.ptsSeconds;
        lastDecodedSequence = packet.sequence;
        auto event = SubtitleCueList::decodeStoredSubtitlePacket(packet, [&](AVPacket* raw) {
            // The packet's timestamps are handed to the decoder in milliseconds.
            return decoder.decode(*raw, AVRational{1, 1000});
        });
        if (!event) continue;
        ++figures.events;
        if (event->cues.empty() && !event->pgsTrimAt && !event->textTrimAt) continue;
        const auto applied = applySubtitleEvent(*event, working, channel);
        figures.cues += applied.candidates;
        figures.admitted += applied.inserted;
        if (applied.changed) {
            changed = true;
            // A change that inserted nothing, such as a trim, still counts as one publication.
            figures.published += std::max(1L, applied.inserted);
        }
        if (applied.harvestHole && !figures.gapAt) figures.gapAt = packet.ptsSeconds;
    }

    auto& gate = pgsStaleArrivalGates_[channel];
    // While the gate is reconstructing, PGS cues were collected by it instead of being admitted
    // one by one; here it hands over those that should be shown at this playhead.
    if (gate.reconstructing && !gate.reconstructionCandidates.empty()) {
        figures.reconstructed = true;
        for (auto cue : gate.finishReconstruction(p)) {
            const bool exists = std::any_of(working.begin(), working.end(), [&](const SubtitleCue& c) {
                return c.startTime == cue.startTime && c.text() == cue.text() && c.body.kind() == cue.body.kind() &&
                       (c.body.asImage() == nullptr || c.id == cue.id);
            });
            if (exists) continue;
            cue.id = nextRetainedSubtitleCueID_++;
            // Keeps the list sorted by start time, with a cue of equal start placed after the
            // existing ones.
            const auto at = std::upper_bound(working.begin(), working.end(), cue.startTime,
                                             [](double t, const SubtitleCue& c) { return t < c.startTime; });
            working.insert(at, cue);
            changed = true;
            // A picture that began before the look-behind is published here, not by an event of
            // this tick: the statement counts it, or it would read as a tick that only trimmed.
            ++figures.published;
        }
    }

    // Image and open-ended cues end at the next packet of their stream, when it is near enough.
    for (auto& cue : working) {
        const bool open = cue.endTime - cue.startTime > SubtitleCueList::openEndedSpanSeconds;
        if (!cue.body.asImage() && !open) continue;
        const auto next = store.nextPacketTime(stream, cue.startTime);
        if (!next) continue;
        // At playhead 100 the window ends at 160 and the limit is 175, so a next packet at 180
        // does not end the cue yet. The test is repeated on later passes as the limit moves on
        // with the playhead.
        if (*next > through + drainBehindSeconds) {
            ++figures.endsWithheld;
            continue;
        }
        // Ends are only ever moved earlier, and never to or before the cue's own start.
        if (*next > cue.startTime && *next < cue.endTime) {
            cue.endTime = *next;
            changed = true;
        }
    }

    if (isChannelActive(channel)) {
        // Has to follow the trimming above, as a cue still carrying its open end would not count
        // as ended and would be kept.
        if (SubtitleCueList::pruneEndedCues(working, p - retainedSeconds)) changed = true;
    }
    // The working copy is moved away here, so it must not be used after this line.
    if (changed && isChannelActive(channel)) setCues(std::move(working), channel);

    const auto outcome = SubtitleDeliveryStatement::outcome(figures);
    const auto last = subtitleDeliveryLastOutcome_.find(channel);
    if (fresh || last == subtitleDeliveryLastOutcome_.end() || last->second != outcome) {
        EngineLog::emit(SubtitleDeliveryStatement::line(figures));
    }
    subtitleDeliveryLastOutcome_[channel] = outcome;

    // A fresh window without packets sets the read position to its start, so the next pass looks
    // from there for packets harvested since.
    cursor.lastDecodedPts = lastDecodedPts.value_or(from);
    cursor.lastDecodedSequence = lastDecodedPts ? lastDecodedSequence : 0;
    // Covers an empty window as well as packets held back at a gap. Without it the sequence would
    // drop to 0 and the position would creep up by one representable value per tick.
    if (!lastDecodedPts && !fresh && hadCursor) {
        // Nothing decoded on an incremental step: keep the read position.
        cursor.lastDecodedPts = existing->second.lastDecodedPts;
        cursor.lastDecodedSequence = existing->second.lastDecodedSequence;
    }
    cursor.lastPlayhead = p;
    // What can be shown again starts at the later of the retention limit and the window's first
    // coverage: a window opened recently cannot vouch for anything before its own start.
    cursor.retained = SubtitleResolutionStatement::Retention{std::max(p - retainedSeconds,
                                                                      cursor.coverageStart.value_or(from)),
                                                             cursor.lastDecodedPts};
    subtitleDrainCursors_[channel] = cursor;
    noteSubtitleResolutionChange(channel, stream, p);
}

// Applies one decoded event to the caller's list without publishing it. Trims run before inserts,
// so the event's own cues are not cut by its trim. An inactive channel gets an empty result and an
// untouched list.
SubtitleEventApplication SubtitleSession::applySubtitleEvent(const EmbeddedSubtitleDecoder::SubtitleEvent& event,
                                                             std::vector<SubtitleCue>& list, SubtitleChannel channel) {
    SubtitleEventApplication result;
    if (!isChannelActive(channel)) return result;
    const auto fence = host_.fence();
    if (channel == SubtitleChannel::primary && !event.cues.empty() &&
        subtitleCueDiagnosticBudget_.admit(fence.seekGeneration)) {
        const auto& first = event.cues.front();
        EngineLog::emit(SubtitleDeliveryStatement::cueLine(first.startTime, first.endTime, host_.sourceTime(),
                                                           host_.currentTime(), fence.seekGeneration));
    }
    std::vector<SubtitleCue> toInsert;
    if (event.pgsTrimAt) {
        const double t = *event.pgsTrimAt;
        for (auto& cue : list) {
            // Both comparisons are strict: a picture that starts exactly at the trim time belongs
            // to the new display and is left alone.
            if (cue.body.asImage() && cue.startTime < t && t < cue.endTime) {
                cue.endTime = t;
                result.changed = true;
            }
        }
        auto& gate = pgsStaleArrivalGates_[channel];
        // The trim can also release cues the gate was holding; they join the insert list.
        for (auto& cue : gate.trim(t, host_.sourceTime())) toInsert.push_back(cue);
    }
    if (event.textTrimAt && SubtitleCueList::trimTextCues(list, *event.textTrimAt)) result.changed = true;

    bool covered = true;
    if (event.isPGS && !event.cues.empty()) {
        const double p = host_.sourceTime();
        // PGS cues have to pass the gate, which is told whether the harvest has no hole between
        // them and the playhead. During reconstruction it collects them; otherwise a refusal drops
        // the event's cues. Cues of other formats are inserted directly.
        covered = harvestCovers(event.cues, p);
        auto& gate = pgsStaleArrivalGates_[channel];
        if (gate.reconstructing) {
            for (auto& cue : gate.reconstruct(event.cues, covered, p)) toInsert.push_back(cue);
        } else if (gate.admit(event.cues, covered, p)) {
            toInsert.insert(toInsert.end(), event.cues.begin(), event.cues.end());
        }
    } else {
        toInsert.insert(toInsert.end(), event.cues.begin(), event.cues.end());
    }
    for (const auto& cue : toInsert) {
        ++result.candidates;
        // Insertion can refuse a cue, which is why candidates and inserted are counted apart.
        if (SubtitleCueList::insertCue(cue, list, nextRetainedSubtitleCueID_)) {
            ++result.inserted;
            result.changed = true;
        }
    }
    result.harvestHole = !covered;
    return result;
}

bool SubtitleSession::harvestCovers(const std::vector<SubtitleCue>& list, double playhead) const {
    auto store = host_.subtitlePacketStore();
    // Without a store there is no harvest that could have a hole, so the cues count as covered.
    if (!store) return true;
    return PGSStaleArrivalGate::eventCovered(list, playhead, *store);
}

// ---- resolution statements ------------------------------------------------------------------

SubtitleResolutionStatement::Figures SubtitleSession::subtitleResolutionStatement(
    SubtitleChannel channel, std::int32_t stream, SubtitleResolutionStatement::Reason reason, double p) const {
    SubtitleResolutionStatement::Figures figures;
    figures.fence = host_.fence();
    figures.stream = stream;
    figures.reason = reason;
    // NaN stands for nothing decoded: with no cursor and no prefetch to rely on, the finite test
    // below fails and resolvedThrough stays unset.
    figures.decodedThrough = std::numeric_limits<double>::quiet_NaN();
    figures.coveredFrom = p - drainBehindSeconds;
    if (const auto cursor = subtitleDrainCursors_.find(channel); cursor != subtitleDrainCursors_.end()) {
        figures.decodedThrough = cursor->second.lastDecodedPts;
        figures.coveredFrom = cursor->second.coverageStart.value_or(p - drainBehindSeconds);
        if (cursor->second.retained) figures.retainedFrom = cursor->second.retained->from;
    }
    const auto telemetry = SubtitlePrefetchTelemetry::shared().snapshot();
    double limit = figures.decodedThrough;
    // The telemetry is shared by the whole process, so its figures count only if their fence
    // matches this load and seek. After end of file no more packets can come, and the entire
    // look-ahead is resolved.
    if (telemetry.fence == figures.fence && telemetry.exit == SubtitlePrefetchExit::endOfFile) {
        figures.via = SubtitleResolutionStatement::Frontier::eof;
        limit = p + drainAheadSeconds;
    } else if (telemetry.running && telemetry.fence == figures.fence && std::isfinite(telemetry.lastPacketSeconds)) {
        figures.via = SubtitleResolutionStatement::Frontier::prefetch;
        // A running prefetch has stored packets up to this time, which may lie beyond what the
        // drainer has decoded.
        limit = telemetry.lastPacketSeconds;
    } else {
        figures.via = SubtitleResolutionStatement::Frontier::pump;
    }
    // Never claims more than the look-ahead: at playhead 100 a prefetch that has reached 170 gives
    // 160, one at 130 gives 130. If the limit lies before the covered start, nothing is claimed.
    if (std::isfinite(limit) && figures.coveredFrom <= limit)
        figures.resolvedThrough = std::min(p + drainAheadSeconds, limit);
    return figures;
}

void SubtitleSession::recordSubtitleResolutionStatement(const SubtitleResolutionStatement::Figures& statement,
                                                        SubtitleChannel channel, double playhead) {
    // Remembering the frontier and the coverage here, whoever asked for the statement, keeps the
    // next tick from repeating it.
    subtitleResolutionLastFrontier_[channel] = statement.via;
    if (SubtitleResolutionStatement::covers(statement, playhead)) subtitleResolutionCoverageStated_.insert(channel);
    EngineLog::emit(SubtitleResolutionStatement::line(statement));
}

void SubtitleSession::noteSubtitleResolutionChange(SubtitleChannel channel, std::int32_t stream, double playhead) {
    auto statement = subtitleResolutionStatement(channel, stream, SubtitleResolutionStatement::Reason::frontier,
                                                 playhead);
    // The first statement that covers the playhead is sent even if the frontier is unchanged.
    // After that, a tick speaks up only when the source of the frontier changes; a channel with no
    // recorded frontier also gets one.
    if (!subtitleResolutionCoverageStated_.count(channel) && SubtitleResolutionStatement::covers(statement, playhead)) {
        statement.reason = SubtitleResolutionStatement::Reason::coverage;
    } else {
        const auto last = subtitleResolutionLastFrontier_.find(channel);
        if (last != subtitleResolutionLastFrontier_.end() && last->second == statement.via) return;
    }
    recordSubtitleResolutionStatement(statement, channel, playhead);
}

// States each target's position without the change test, for callers that need an answer now; a
// target that has no cursor yet is included.
void SubtitleSession::emitSubtitleResolutionStatements(SubtitleResolutionStatement::Reason reason) {
    for (const auto& [channel, stream] : subtitleDrainTargets_) {
        const double p = host_.sourceTime();
        recordSubtitleResolutionStatement(subtitleResolutionStatement(channel, stream, reason, p), channel, p);
    }
}

}  // namespace halvex
