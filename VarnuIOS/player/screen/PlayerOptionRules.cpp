/*
 * Pure lookups over the values passed in, with nothing kept between calls. Marker searches share
 * one text test and take the first match in list order, so the credits window and the skip-intro
 * check depend on that order. Subtitle lookup scans cues the same way, and the name cleaner works
 * on raw bytes before counting characters.
 */
#include "VarnuIOS/player/screen/PlayerOptionRules.h"

#include <algorithm>

#include "Platform/Foundation/Text.h"

namespace varnu {

namespace {
bool markerTextHolds(const EmbyPlaybackMarker& marker, std::initializer_list<std::string_view> needles,
                     std::string_view nameNeedle) {
    // Joining type and name lets a needle span both: type "Intro" with name "End" folds to
    // "introend".
    const std::string folded = platform::lowercased(marker.type + marker.name);
    for (auto needle : needles)
        if (folded.find(needle) != std::string::npos) return true;
    return marker.name.find(nameNeedle) != std::string::npos;
}
}  // namespace

std::optional<EmbyPlaybackMarker> introEndMarkerOf(const std::vector<EmbyPlaybackMarker>& markers) {
    for (const auto& marker : markers)
        if (markerTextHolds(marker, {"introend"}, "片头结束")) return marker;
    return std::nullopt;
}

std::optional<EmbyPlaybackMarker> creditsMarkerOf(const std::vector<EmbyPlaybackMarker>& markers) {
    for (const auto& marker : markers)
        if (markerTextHolds(marker, {"credit", "outro"}, "片尾")) return marker;
    return std::nullopt;
}

std::optional<EmbyPlaybackMarker> upcomingCreditsMarkerOf(const std::vector<EmbyPlaybackMarker>& markers,
                                                          std::int64_t position) {
    // Only the first credits marker counts; once its window has passed, a later one is not tried.
    auto credits = creditsMarkerOf(markers);
    if (!credits) return std::nullopt;
    const std::int64_t start = credits->startMilliseconds;
    // The subtraction saturates: a start near the lowest value must not wrap.
    const std::int64_t windowStart = start < 120'000 ? 0 : std::max<std::int64_t>(0, start - 120'000);
    // A start of 300000 gives 180000 up to 299999; a start of zero or below never matches.
    if (position >= windowStart && position < start) return credits;
    return std::nullopt;
}

bool showsSkipIntro(const std::vector<EmbyPlaybackMarker>& markers, std::int64_t position) {
    auto intro = introEndMarkerOf(markers);
    return intro && position < intro->startMilliseconds;
}

std::string externalSubtitleTextAt(const std::vector<ExternalSubtitleCue>& cues, std::int64_t position,
                                   std::int64_t delay) {
    // Delays are bounded by the settings (±10 s); saturate anyway so no input can overflow.
    std::int64_t t = 0;
    if (__builtin_sub_overflow(position, delay, &t)) t = delay > 0 ? INT64_MIN : INT64_MAX;
    // A positive delay shows text later: position 10000 with delay 500 looks up 9500. Where cues
    // overlap or touch, the earlier in the list wins.
    for (const auto& cue : cues)
        if (cue.startMilliseconds <= t && t <= cue.endMilliseconds) return cue.text;
    return {};
}

std::string externalSubtitleDisplayName(std::string_view picked) {
    const auto slash = picked.find_last_of("/\\");
    if (slash != std::string_view::npos) picked.remove_prefix(slash + 1);
    std::string clean;
    // The unsigned cast keeps UTF-8 bytes above 0x7f, which a signed char would compare as
    // negative and drop.
    for (char c : picked)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean.push_back(c);
    clean = platform::trimmingWhitespaceAndNewlines(clean);
    if (platform::graphemeCount(clean) > 120) clean = platform::prefixGraphemes(clean, 120);
    return clean.empty() ? std::string("字幕文件") : clean;
}

}  // namespace varnu
