/*
 * Decodes caption byte pairs into a list of cues sorted by start time and posts copies of it to
 * the session. Container packets and decoded frames go straight to `decodePairs`; video packets in
 * decode order pass through the reorder buffer first, which releases them in groups. Each route
 * applies a waiting reset before it decodes, then prunes and publishes if the decoder produced an
 * action. The private helpers that touch this state take no lock and rely on the caller holding
 * it.
 */
#include "HalvexEngine/subtitles/session/ClosedCaptionTap.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/MainExecutor.h"

namespace halvex {

ClosedCaptionTap::ClosedCaptionTap(std::weak_ptr<SubtitleSession> engine, std::int32_t ccStreamIndex)
    : engine_(std::move(engine)), ccStreamIndex_(ccStreamIndex) {}

// Type 0 marks line-21 field 1 in cc_data; triplets of the other types are dropped.
ClosedCaptionTap::Pairs ClosedCaptionTap::fieldOnePairs(const std::vector<CCDataParser::CCTriplet>& triplets) {
    Pairs pairs;
    for (const auto& triplet : triplets) {
        if (triplet.type == 0) pairs.push_back({triplet.data0, triplet.data1});
    }
    return pairs;
}

void ClosedCaptionTap::ingest(const std::uint8_t* payload, std::size_t size, std::optional<std::int64_t> pts,
                              std::optional<std::int64_t> dts, int num, int den) {
    if (!payload || size == 0) return;
    const Pairs pairs = fieldOnePairs(CCDataParser::parse(payload, size));
    if (pairs.empty()) return;
    std::lock_guard guard(lock_);
    const auto ticks = pts ? pts : dts;
    // Without usable ticks or time base the packet takes the last known time, or 0 at the start.
    // With a time base of 1/90000, 180000 ticks give 2 s.
    double time = lastPTS_ >= 0 ? lastPTS_ : 0;
    if (ticks && num >= 1 && den >= 1) time = static_cast<double>(num) * static_cast<double>(*ticks) / den;
    applyPendingReset();
    if (decodePairs(pairs, time)) {
        pruneCues(time);
        publishCues();
    }
}

void ClosedCaptionTap::ingestA53(const std::vector<CCDataParser::CCTriplet>& triplets, double pts) {
    const Pairs pairs = fieldOnePairs(triplets);
    if (pairs.empty()) return;
    std::lock_guard guard(lock_);
    applyPendingReset();
    noteA53Presence(pairs);
    if (decodePairs(pairs, pts)) {
        pruneCues(pts);
        publishCues();
    }
}

void ClosedCaptionTap::ingestA53(const std::vector<CCDataParser::CCTriplet>& triplets,
                                 std::optional<std::int64_t> ptsTicks, std::optional<std::int64_t> dtsTicks, int num,
                                 int den) {
    if (!ptsTicks || num < 1 || den < 1) return;
    Pairs pairs = fieldOnePairs(triplets);
    if (pairs.empty()) return;
    const double factor = static_cast<double>(num) / den;
    const double pts = factor * static_cast<double>(*ptsTicks);
    const std::optional<double> dts = dtsTicks ? std::optional<double>(factor * static_cast<double>(*dtsTicks))
                                               : std::nullopt;
    std::lock_guard guard(lock_);
    applyPendingReset();
    // Must come before the push below, which moves the pairs away.
    noteA53Presence(pairs);
    const auto released = reorder_.push(std::move(pairs), pts, dts);
    if (reorder_.overflowed && !reorderOverflowLogged_) {
        reorderOverflowLogged_ = true;
        EngineLog::emit("[HalvexEngine] A53 reorder buffer overflow (non-monotonic video DTS?)");
    }
    bool anyText = false;
    for (const auto& group : released) {
        // A step back of more than one second counts as a jump and starts over: after 100, a group
        // at 99.2 goes on and one at 98.5 resets. A negative lastPTS_ means that nothing was
        // decoded yet.
        if (lastPTS_ >= 0 && group.pts < lastPTS_ - 1) {
            decoder_.reset();
            clearCues();
        }
        lastPTS_ = group.pts;
        for (const auto& pair : group.pairs) {
            for (const auto& action : decoder_.decode(pair.d0, pair.d1)) {
                anyText = true;
                // Any action other than display is passed as empty text, which ends the open cue
                // without starting another.
                applyCaptionText(action.kind == CEA608Decoder::Action::Kind::display ? action.text : std::string(),
                                 group.pts);
            }
        }
    }
    if (anyText) {
        pruneCues(lastPTS_);
        publishCues();
    }
}

// Only sets a flag; the next ingest that has field 1 pairs does the work, so the caller doesn't
// touch the decoder.
void ClosedCaptionTap::requestReset() {
    std::lock_guard guard(lock_);
    resetRequested_ = true;
}

std::vector<SubtitleCue> ClosedCaptionTap::cuesSnapshot() const {
    std::lock_guard guard(lock_);
    return cues_;
}

bool ClosedCaptionTap::a53Detected() const {
    std::lock_guard guard(lock_);
    return a53Detected_;
}

// The open id points into the list, so both are cleared together. nextID_ keeps counting, and ids
// are not reused.
void ClosedCaptionTap::clearCues() {
    cues_.clear();
    openCueID_.reset();
}

void ClosedCaptionTap::applyPendingReset() {
    if (!resetRequested_) return;
    resetRequested_ = false;
    // The waiting groups belong to the position before the seek. The highest DTS goes back to
    // minus infinity, so lower times after a backward seek aren't measured against the old
    // maximum.
    reorder_.pending.clear();
    reorder_.maxDTS = -std::numeric_limits<double>::infinity();
    decoder_.reset();
    clearCues();
}

void ClosedCaptionTap::noteA53Presence(const Pairs& pairs) {
    if (a53Detected_) return;
    // The top bit is parity and is masked out: the padding pair 0x80 0x80 gives 0 and doesn't
    // count as captions.
    const bool any = std::any_of(pairs.begin(), pairs.end(), [](const auto& p) { return ((p.d0 | p.d1) & 0x7F) != 0; });
    if (!any) return;
    a53Detected_ = true;
    // Weak references, so the queued call keeps neither the tap nor the session alive; it does
    // nothing if either is gone.
    std::weak_ptr<ClosedCaptionTap> weakTap = weak_from_this();
    auto engine = engine_;
    platform::mainExecutor().enqueue([engine, weakTap] {
        auto session = engine.lock();
        auto tap = weakTap.lock();
        if (session && tap) session->surfaceA53CaptionTrack(tap);
    });
}

bool ClosedCaptionTap::decodePairs(const Pairs& pairs, double pts) {
    if (lastPTS_ >= 0 && pts < lastPTS_ - 1) {
        decoder_.reset();
        clearCues();
    }
    lastPTS_ = pts;
    bool any = false;
    for (const auto& pair : pairs) {
        for (const auto& action : decoder_.decode(pair.d0, pair.d1)) {
            any = true;
            applyCaptionText(action.kind == CEA608Decoder::Action::Kind::display ? action.text : std::string(), pts);
        }
    }
    return any;
}

// Ends the open cue at `pts`, then starts one if there is text. Text at 10 s first runs to 22; an
// erase at 13 shortens it to 10-13. A time outside the cue leaves its end alone.
void ClosedCaptionTap::applyCaptionText(const std::string& text, double pts) {
    if (openCueID_) {
        auto open = std::find_if(cues_.begin(), cues_.end(), [&](const SubtitleCue& c) { return c.id == *openCueID_; });
        if (open != cues_.end()) {
            if (pts >= open->startTime && pts < open->endTime) open->endTime = pts;
            openCueID_.reset();
        }
    }
    if (text.empty()) return;
    for (const auto& cue : cues_) {
        // The same text within 0.1 s of an existing start is a repeat: that cue becomes the open
        // one again, its times unchanged, and no duplicate is added.
        if (std::abs(cue.startTime - pts) < 0.1 && cue.text() == text && !cue.body.asImage()) {
            openCueID_ = cue.id;
            return;
        }
    }
    SubtitleCue cue{nextID_++, pts, pts + provisionalCueSeconds, SubtitleCue::Body::text(text), std::nullopt};
    // Inserting at the lower bound keeps the list sorted even when times step back slightly.
    const auto at = std::lower_bound(cues_.begin(), cues_.end(), pts,
                                     [](const SubtitleCue& c, double t) { return c.startTime < t; });
    openCueID_ = cue.id;
    cues_.insert(at, std::move(cue));
}

void ClosedCaptionTap::pruneCues(double before) {
    const double cutoff = before - retainedSeconds;
    // At 200 s the cutoff is 20 and cues that ended earlier go; up to 180 s nothing does. The open
    // cue stays, because a later action still has to find it.
    if (!(cutoff > 0)) return;
    cues_.erase(std::remove_if(cues_.begin(), cues_.end(),
                               [&](const SubtitleCue& c) { return c.endTime < cutoff && c.id != openCueID_; }),
                cues_.end());
}

void ClosedCaptionTap::publishCues() {
    // Counted under the lock, so the numbers follow the order in which the snapshots were taken.
    const long seq = ++publishSeq_;
    auto snapshot = cues_;
    const std::int32_t stream = ccStreamIndex_;
    auto engine = engine_;
    platform::mainExecutor().enqueue([engine, snapshot = std::move(snapshot), seq, stream]() mutable {
        if (auto session = engine.lock()) session->applyClosedCaptionSnapshot(std::move(snapshot), seq, stream);
    });
}

}  // namespace halvex
