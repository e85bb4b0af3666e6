/*
 * Builds the published description of a sidecar subtitle from its record, taking the codec from
 * the hint or URL alone, without opening the file.
 */
#include "HalvexEngine/model/ExternalSubtitleTrack.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"

namespace halvex {

std::string ExternalSubtitleTrack::codecName(const platform::URL& url, const std::optional<std::string>& formatHint) {
    // The hint is compared whole: "SRT" matches after lowercasing, but ".ass" with its dot falls
    // through to "subrip". An empty hint also yields "subrip", even for a URL ending in .ass.
    const std::string hint = platform::lowercased(formatHint ? *formatHint : url.pathExtension());
    if (hint == "srt" || hint == "subrip") return "subrip";
    if (hint == "ass" || hint == "ssa") return "ass";
    if (hint == "vtt" || hint == "webvtt") return "webvtt";
    return "subrip";
}

TrackInfo ExternalSubtitleTrack::trackInfo(long id, long ordinal) const {
    return trackInfo(id, ordinal, platform::currentLocaleIdentifier());
}

TrackInfo ExternalSubtitleTrack::trackInfo(long id, long ordinal, std::string_view displayLocale) const {
    TrackInfo info;
    info.id = id;
    // An empty name counts as absent; with no language either, ordinal 2 gives "External 2".
    if (name && !name->empty()) {
        info.name = *name;
    } else if (auto display = language ? platform::languageDisplayName(*language, displayLocale) : std::nullopt) {
        info.name = *display;
    } else {
        info.name = "External " + std::to_string(ordinal);
    }
    info.codec = codecName(url, formatHint);
    info.language = language;
    info.channels = 0;
    info.bitrate = 0;
    info.isDefault = isDefault;
    info.isForced = isForced;
    info.isHearingImpaired = isHearingImpaired;
    info.isCommentary = false;
    info.isAtmos = false;
    info.assHeader = std::nullopt;
    info.isExternal = true;
    info.isNativelyRenderedSubtitle = false;
    return info;
}

}  // namespace halvex
