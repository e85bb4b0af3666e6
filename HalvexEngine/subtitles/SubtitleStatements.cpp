/*
 * Writes the diagnostic text for subtitle delivery and resolution, and keeps the live figures of
 * the forward prefetcher. The line functions turn a record of figures into one log line, working
 * out the delivery outcome on the way. The prefetch part shares one snapshot behind a mutex:
 * beginRun hands out a run number, and update and endRun must present it again, so reports from a
 * run that has been replaced are dropped. Readers get copies, which segment can turn into text
 * without the lock.
 */
#include "HalvexEngine/subtitles/SubtitleDeliveryStatement.h"
#include "HalvexEngine/subtitles/SubtitlePrefetchTelemetry.h"
#include "HalvexEngine/subtitles/SubtitleResolutionStatement.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace halvex {
namespace {

// The format must take exactly one double. snprintf cuts a result longer than 63 characters and
// still terminates it, so an extreme value shortens the text but does not overrun the buffer.
std::string fixed(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Looked up by the enumerator's numeric value, so the order here must follow the enum; a swapped
// pair would compile and misname both.
constexpr std::array<std::string_view, 8> kOutcomeNames{
    "noDecoder", "empty", "undecodable", "held", "duplicate", "trimOnly", "published", "harvestHole"};

constexpr std::array<std::string_view, 3> kFrontierNames{"prefetch", "eof", "pump"};

constexpr std::array<std::string_view, 5> kReasonNames{"reconstruction", "tick", "eof", "frontier", "coverage"};

}  // namespace

// ---- delivery --------------------------------------------------------------------------------

bool SubtitleDeliveryStatement::EventBudget::admit(std::uint64_t seekGeneration) {
    // Another seek generation, newer or older, refills the budget. With a limit of 2, three calls
    // in one generation return true, true, false.
    if (generation != seekGeneration) {
        generation = seekGeneration;
        spent = 0;
    }
    if (spent < limit) {
        ++spent;
        return true;
    }
    return false;
}

std::string_view SubtitleDeliveryStatement::rawValue(Outcome outcome) {
    return kOutcomeNames[static_cast<std::size_t>(outcome)];
}

std::optional<SubtitleDeliveryStatement::Outcome> SubtitleDeliveryStatement::outcomeFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < kOutcomeNames.size(); ++i) {
        if (kOutcomeNames[i] == raw) return static_cast<Outcome>(i);
    }
    return std::nullopt;
}

// The order of the tests matters, as several can hold at once. 3 packets, 5 events and 2 cues with
// nothing admitted or published give held; with 2 admitted they give duplicate; with no cues at
// all, trimOnly.
SubtitleDeliveryStatement::Outcome SubtitleDeliveryStatement::outcome(const Figures& f) {
    if (f.noDecoder) return Outcome::noDecoder;
    if (f.packets == 0) return f.gapAt ? Outcome::harvestHole : Outcome::empty;
    if (f.events == 0) return Outcome::undecodable;
    if (f.published >= 1) return Outcome::published;
    if (f.cues != 0) return f.admitted <= 0 ? Outcome::held : Outcome::duplicate;
    return Outcome::trimOnly;
}

std::string SubtitleDeliveryStatement::line(const Figures& f) {
    std::string out = "[HalvexEngine] #357 subtitle-delivery";
    out += " loadGen=" + std::to_string(f.loadGeneration);
    out += " seekGen=" + std::to_string(f.seekGeneration);
    out += " stream=" + std::to_string(f.stream);
    out += " playhead=" + fixed("%.2f", f.playhead);
    out += " packets=" + std::to_string(f.packets);
    out += " events=" + std::to_string(f.events);
    out += " cues=" + std::to_string(f.cues);
    out += " admitted=" + std::to_string(f.admitted);
    out += " published=" + std::to_string(f.published);
    // Clamped because a count of admitted cues above the cue count would print a negative number.
    out += " held=" + std::to_string(std::max(0L, f.cues - f.admitted));
    out += std::string(" recon=") + (f.reconstructed ? "1" : "0");
    out += " outcome=" + std::string(rawValue(outcome(f)));
    if (f.gapAt) out += " gapAt=" + fixed("%.2f", *f.gapAt);
    if (f.endsWithheld > 0) out += " endsWithheld=" + std::to_string(f.endsWithheld);
    if (f.landingWithheld > 0) out += " landingWithheld=" + std::to_string(f.landingWithheld);
    return out;
}

std::string SubtitleDeliveryStatement::cueLine(double cueStart, double cueEnd, double sourceTime,
                                               double currentTime, std::uint64_t seekGeneration) {
    std::string out = "[applySubtitleEvent] ";
    out += "cueStart=" + fixed("%.3f", cueStart) + "s ";
    // A span of an hour or more is printed as having no known end. From start 10, an end of 3610
    // gives the open-ended text, while 3609.9 gives "3609.900s".
    out += "cueEnd=" + (cueEnd - cueStart >= 3600 ? std::string("open-ended (closed by the successor)")
                                                  : fixed("%.3fs", cueEnd)) + " ";
    out += "sourceTime=" + fixed("%.3f", sourceTime) + "s ";
    out += "engine.currentTime=" + fixed("%.3f", currentTime) + "s ";
    out += "seekGen=" + std::to_string(seekGeneration);
    return out;
}

// ---- resolution ------------------------------------------------------------------------------

std::string_view SubtitleResolutionStatement::rawValue(Frontier frontier) {
    return kFrontierNames[static_cast<std::size_t>(frontier)];
}

std::optional<SubtitleResolutionStatement::Frontier> SubtitleResolutionStatement::frontierFromRawValue(
    std::string_view raw) {
    for (std::size_t i = 0; i < kFrontierNames.size(); ++i) {
        if (kFrontierNames[i] == raw) return static_cast<Frontier>(i);
    }
    return std::nullopt;
}

std::string_view SubtitleResolutionStatement::name(Reason reason) {
    return kReasonNames[static_cast<std::size_t>(reason)];
}

// Both ends of the range count: 10 to 20 covers a playhead at 20.0 but not at 20.1. The pump
// frontier vouches for nothing here, and a missing or non-finite limit or playhead also means not
// covered.
bool SubtitleResolutionStatement::covers(const Figures& f, double playhead) {
    if (!std::isfinite(playhead) || f.via == Frontier::pump) return false;
    if (!f.resolvedThrough || !std::isfinite(*f.resolvedThrough)) return false;
    return f.coveredFrom <= playhead && playhead <= *f.resolvedThrough;
}

std::string SubtitleResolutionStatement::line(const Figures& f) {
    std::string out = "[HalvexEngine] #250 subtitle-resolution ";
    out += "loadGen=" + std::to_string(f.fence.loadGeneration) + " ";
    out += "seekGen=" + std::to_string(f.fence.seekGeneration) + " ";
    out += "stream=" + std::to_string(f.stream) + " ";
    out += "coveredFrom=" + fixed("%.2f", f.coveredFrom) + " ";
    out += "retainedFrom=" + (f.retainedFrom ? fixed("%.2f", *f.retainedFrom) : std::string("none")) + " ";
    out += "resolvedThrough=" + (f.resolvedThrough ? fixed("%.2f", *f.resolvedThrough) : std::string("none")) + " ";
    out += "via=" + std::string(rawValue(f.via)) + " ";
    out += "decodedThrough=" + (std::isfinite(f.decodedThrough) ? fixed("%.2f", f.decodedThrough) : std::string("none")) + " ";
    out += "reason=" + std::string(name(f.reason));
    return out;
}

// ---- prefetch telemetry ----------------------------------------------------------------------

SubtitlePrefetchTelemetry& SubtitlePrefetchTelemetry::shared() {
    static SubtitlePrefetchTelemetry box;
    return box;
}

SubtitlePrefetchTelemetry::Snapshot SubtitlePrefetchTelemetry::snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
}

long SubtitlePrefetchTelemetry::beginRun(SubtitleResolutionStatement::Fence fence) {
    std::lock_guard<std::mutex> guard(lock_);
    // Starting from a fresh snapshot keeps the last run's packet time, counts and exit from
    // leaking into this one; the generation alone is carried on. The first run gets 1.
    Snapshot next;
    next.generation = value_.generation + 1;
    next.fence = fence;
    next.running = true;
    value_ = next;
    return next.generation;
}

void SubtitlePrefetchTelemetry::update(long generation, const std::function<void(Snapshot&)>& change) {
    std::lock_guard<std::mutex> guard(lock_);
    // The change runs with the mutex held, so it must not call back into this object, which would
    // lock the same non-recursive mutex again. A late report from run 3 after run 4 has begun is
    // dropped here.
    if (value_.generation == generation) change(value_);
}

void SubtitlePrefetchTelemetry::endRun(long generation, SubtitlePrefetchExit exit) {
    std::lock_guard<std::mutex> guard(lock_);
    if (value_.generation != generation) return;
    value_.running = false;
    value_.exit = exit;
}

std::optional<double> SubtitlePrefetchTelemetry::frontier(std::uint64_t loadGeneration,
                                                          std::uint64_t seekGeneration) const {
    std::lock_guard<std::mutex> guard(lock_);
    // Both generations must match, so a frontier from before a seek is not taken for the present
    // one. The packet time starts as NaN, which gives none until a packet time has been reported.
    if (value_.fence == SubtitleResolutionStatement::Fence{loadGeneration, seekGeneration} && value_.running &&
        std::isfinite(value_.lastPacketSeconds)) {
        return value_.lastPacketSeconds;
    }
    return std::nullopt;
}

std::string SubtitlePrefetchTelemetry::segment(const Snapshot& p, double playhead) {
    // A run that ended without harvesting a packet also reads as off, whatever its exit.
    if (!p.running && p.harvested < 1) return "prefetch=off ";
    std::string state;
    if (p.running) {
        state = p.linkYield ? "yield" : p.parked ? "park" : "read";
    } else if (!p.exit || *p.exit == SubtitlePrefetchExit::cancelled) {
        state = "cancelled";
    } else if (*p.exit == SubtitlePrefetchExit::endOfFile) {
        state = "eof";
    } else if (*p.exit == SubtitlePrefetchExit::openFailed) {
        state = "openfail";
    } else {
        state = "failed";
    }
    // Seconds by which the prefetcher is ahead: a last packet at 75 with the playhead at 60 gives
    // 15.0; a negative value means it is behind.
    std::string lead = (std::isfinite(p.lastPacketSeconds) && std::isfinite(playhead))
                           ? fixed("%.1f", p.lastPacketSeconds - playhead)
                           : std::string("n/a");
    std::string out;
    out += "prefetch=" + state + " ";
    out += "prefetchLead=" + lead + "s ";
    out += "prefetchHarvested=" + std::to_string(p.harvested) + " ";
    out += "prefetchTbFallback=" + std::to_string(p.timeBaseFallbacks) + " ";
    out += "prefetchYielded=" + fixed("%.0f", p.linkYieldSeconds) + "s ";
    out += "prefetchValve=" + std::to_string(p.linkValveGrants) + " ";
    return out;
}

}  // namespace halvex
