/*
 * Holds small decisions of playback as functions that return a URL, a log line, a verdict or a
 * name and leave acting on it to the caller. Most depend on their arguments alone;
 * ItemDeathReviveGate also remembers the last position and an attempt count, so the sequence of
 * its calls matters.
 */
#include "HalvexEngine/native/NativeRouteDecisions.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "HalvexEngine/subtitles/LanguageEquivalence.h"
#include "Platform/Foundation/URLComponents.h"

namespace halvex {

std::optional<platform::URL> AirPlayPlaylistDecision::receiverURL(const platform::URL& loopbackURL,
                                                                  const std::string& host, ReceiverPlaylist playlist) {
    platform::URLComponents components(loopbackURL);
    if (!components.setHost(host)) return std::nullopt;
    if (playlist == ReceiverPlaylist::media) {
        std::vector<std::string> pieces;
        // Splitting the still-encoded path keeps an escaped slash inside its segment. Empty pieces
        // are dropped and the last one is replaced, so "/a/master.m3u8" becomes "/a/media.m3u8"
        // and an empty path becomes "/media.m3u8".
        std::stringstream path(components.percentEncodedPath());
        std::string piece;
        while (std::getline(path, piece, '/')) {
            if (!piece.empty()) pieces.push_back(piece);
        }
        if (!pieces.empty()) pieces.pop_back();
        pieces.emplace_back("media.m3u8");
        std::string joined;
        for (const auto& p : pieces) joined += "/" + p;
        if (!components.setPercentEncodedPath(joined)) return std::nullopt;
    }
    return components.url();
}

namespace {

std::string describe(const AudibleSelectionReadback::Option& option) {
    return "\"" + (option.displayName.empty() ? std::string("unnamed") : option.displayName) + "\" (" +
           option.languageTag.value_or("no tag") + ")";
}

}  // namespace

std::string AudibleSelectionReadback::statement(const std::optional<std::string>& served, bool isMaster,
                                                bool hasAudibleGroup, const std::vector<Option>& options,
                                                const std::optional<Option>& resolved) {
    std::vector<std::string> parts;
    parts.push_back("[HalvexEngine] HV#458 audible readback: served=" + served.value_or("none"));
    parts.emplace_back(isMaster ? "master" : "media playlist");
    if (hasAudibleGroup && !options.empty()) {
        parts.push_back("options=" + std::to_string(options.size()));
        parts.push_back("resolved=" + (resolved ? describe(*resolved) : std::string("none")));
        if (served && resolved) {
            bool matches = false;
            if (resolved->languageTag) {
                const std::string& tag = *resolved->languageTag;
                // Only the primary subtag is compared, so "en-US" is checked as "en"; without a
                // hyphen the whole tag is used. A resolved option with no tag counts as a
                // mismatch.
                matches = LanguageEquivalence::codesMatch(tag.substr(0, tag.find('-')), *served);
            }
            if (!matches) {
                parts.push_back("MISMATCH (served " + *served + ", resolved " + resolved->languageTag.value_or("none") +
                                ")");
            }
        }
        std::string all = "all=[";
        // At most four options are spelled out to bound the line; six options give four
        // descriptions and "+2 more".
        for (std::size_t i = 0; i < options.size() && i < 4; ++i) {
            if (i) all += " ";
            all += describe(options[i]);
        }
        if (options.size() > 4) all += " +" + std::to_string(options.size() - 4) + " more";
        parts.push_back(all + "]");
    } else {
        parts.emplace_back(served ? "no audible group (AVKit labels the track Not Specified)"
                                  : "no audible group, as declared");
    }
    std::string line;
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
    return line;
}

// The two thresholds lie far apart so the verdict does not flip around one value. With the clock
// at 10 and fedPTS at 10.1, a starved, unreleased feeder gets 1; once rebuffering, it gets 0 until
// fedPTS reaches 12, then 2. Release blocks the 1 and forces the 2 at any lead.
int AudioLookaheadState::feederVerdict(bool rebuffering, bool starved, bool released, double fedPTS, double clock) {
    if (std::isfinite(fedPTS)) {
        const double lead = fedPTS - clock;
        if (!rebuffering) return starved && !released && lead < 0.15 ? 1 : 0;
        if (lead >= 2) return 2;
        return released ? 2 : 0;
    }
    // Without a finite fedPTS there is no lead to measure, so the flags alone decide.
    if (!rebuffering) return starved && !released ? 1 : 0;
    return released ? 2 : 0;
}

// Movement in either direction beyond progressEpsilon since the previous call resets the count.
// The position is stored even on refusal, so slow drift in smaller steps never resets it. With
// maxAttempts at 2, the third call at one spot is refused.
bool ItemDeathReviveGate::admit(double position) {
    if (lastPosition && std::fabs(position - *lastPosition) > progressEpsilon) attempts = 0;
    lastPosition = position;
    ++attempts;
    return attempts <= maxAttempts;
}

std::string_view name(StartupReadiness readiness) {
    switch (readiness) {
        case StartupReadiness::ready: return "ready";
        case StartupReadiness::dead: return "dead";
        case StartupReadiness::timedOut: return "timedOut";
        case StartupReadiness::awaitingData: return "awaitingData";
    }
    // Reached only by a value that no case names.
    return "?";
}

}  // namespace halvex
