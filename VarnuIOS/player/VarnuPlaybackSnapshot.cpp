/*
 * Translates the engine's enums and records into the player's own values and label texts, and
 * derives a dynamic range class from an item's descriptive text. The enum switches name their
 * cases and have no default, so a compiler can warn when the engine gains one; the return after
 * each switch is the fallback for a value outside the list.
 */
#include "VarnuIOS/player/VarnuPlaybackSnapshot.h"

#include <array>

#include "HalvexEngine/model/AudioDelivery.h"
#include "HalvexEngine/model/ChapterInfo.h"
#include "HalvexEngine/model/PlaybackPhase.h"
#include "HalvexEngine/model/PlaybackState.h"
#include "HalvexEngine/model/TitleInfo.h"
#include "HalvexEngine/model/TrackInfo.h"
#include "HalvexEngine/model/VideoFormat.h"
#include "HalvexEngine/model/VideoRoute.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackStream.h"

namespace varnu {

VarnuPlaybackState VarnuPlaybackState::from(const halvex::PlaybackState& state) {
    using K = halvex::PlaybackState::Kind;
    switch (state.kind()) {
        case K::error: return failed(state.errorMessage());
        case K::idle: return idle();
        case K::loading: return loading();
        case K::playing: return playing();
        case K::paused: return paused();
        case K::seeking: return seeking();
        case K::ended: return ended();
    }
    return idle();
}

namespace {
// Both directions of the raw text conversion search this one table, so they cannot disagree. A new
// format needs a row here and a larger array size; without a row it would be written as "unknown".
constexpr std::array<std::pair<VarnuVideoFormat, std::string_view>, 6> formatNames{{
    {VarnuVideoFormat::sdr, "sdr"},
    {VarnuVideoFormat::hdr10, "hdr10"},
    {VarnuVideoFormat::hdr10Plus, "hdr10Plus"},
    {VarnuVideoFormat::hlg, "hlg"},
    {VarnuVideoFormat::dolbyVision, "dolbyVision"},
    {VarnuVideoFormat::unknown, "unknown"},
}};
}  // namespace

std::string_view rawValue(VarnuVideoFormat format) {
    for (const auto& [value, name] : formatNames) {
        if (value == format) return name;
    }
    return "unknown";
}

std::optional<VarnuVideoFormat> varnuVideoFormatFromRawValue(std::string_view raw) {
    for (const auto& [value, name] : formatNames) {
        if (name == raw) return value;
    }
    return std::nullopt;
}

// The result is never unknown, because the engine's enum has no such case; a value outside the
// list counts as sdr.
VarnuVideoFormat varnuVideoFormat(halvex::VideoFormat format) {
    switch (format) {
        case halvex::VideoFormat::sdr: return VarnuVideoFormat::sdr;
        case halvex::VideoFormat::hdr10: return VarnuVideoFormat::hdr10;
        case halvex::VideoFormat::hdr10Plus: return VarnuVideoFormat::hdr10Plus;
        case halvex::VideoFormat::dolbyVision: return VarnuVideoFormat::dolbyVision;
        case halvex::VideoFormat::hlg: return VarnuVideoFormat::hlg;
    }
    return VarnuVideoFormat::sdr;
}

VarnuPlaybackTrack VarnuPlaybackTrack::from(const halvex::TrackInfo& t) {
    // The fields are filled by position, so this order must match the declaration. The five flags
    // at the end share a type, and swapping two would still compile.
    return VarnuPlaybackTrack{t.id,           t.name,      t.codec,    t.language,
                              t.channels,     t.isDefault, t.isForced, t.isHearingImpaired,
                              t.isCommentary, t.isExternal};
}

VarnuPlaybackTitle VarnuPlaybackTitle::from(const halvex::TitleInfo& t) {
    return VarnuPlaybackTitle{t.id, t.name, t.durationSeconds, t.chapterCount};
}

VarnuPlaybackChapter VarnuPlaybackChapter::from(const halvex::ChapterInfo& c) {
    return VarnuPlaybackChapter{c.id, c.name, c.startSeconds, c.durationSeconds};
}

std::string phaseLabel(const halvex::PlaybackPhase& phase) {
    using K = halvex::PlaybackPhase::Kind;
    switch (phase.kind()) {
        // Stalled is the one phase with two labels, and the error label carries its message after
        // the colon, so code comparing labels needs a prefix test for errors.
        case K::stalled: return phase.reconnecting() ? "stalled-reconnecting" : "stalled";
        case K::error: return "error:" + phase.errorMessage();
        case K::idle: return "idle";
        case K::loading: return "loading";
        case K::playing: return "playing";
        case K::paused: return "paused";
        case K::seeking: return "seeking";
        case K::rebuffering: return "rebuffering";
        case K::ended: return "ended";
    }
    return "idle";
}

std::string routeLabel(halvex::VideoRoute route) { return std::string(halvex::rawValue(route)); }

std::string audioDeliveryLabel(halvex::AudioDelivery delivery) { return std::string(halvex::rawValue(delivery)); }

bool looksLikeDolbyVision(std::string_view text) {
    const auto lower = platform::lowercased(text);
    // Markers match anywhere in the lowercased text, so a file name such as "Movie.DoVi.mkv" is
    // enough. The last four are codec tags.
    for (std::string_view marker : {"dolby vision", "dolbyvision", "dovi", "dvhe", "dvh1", "dvav", "dva1"}) {
        if (lower.find(marker) != std::string::npos) return true;
    }
    return false;
}

DynamicRangeClass indicatesHDR(const EmbyPlaybackStream* stream, const EmbyMediaItem& item) {
    // Holds pointers to strings owned by the stream and the item, which need to live only for this
    // call. Without a stream, the item's name and path are still searched.
    std::vector<const std::string*> fields;
    if (stream) {
        fields = {&stream->codec,         &stream->profile,    &stream->videoRange, &stream->videoRangeType,
                  &stream->colorTransfer, &stream->colorSpace, &stream->title,      &stream->displayTitle};
    }
    fields.push_back(&item.name);
    fields.push_back(&item.path);
    std::string joined;
    for (const auto* field : fields) {
        if (field->empty()) continue;
        // The space keeps a marker such as "pq" from forming out of the end of one field and the
        // start of the next.
        if (!joined.empty()) joined += ' ';
        joined += *field;
    }
    joined = platform::lowercased(joined);
    // The order decides when several markers are present: "Dolby Vision HDR10" also contains "hdr"
    // but must come out as dolbyVision, and "HLG HDR" as hlg.
    if (looksLikeDolbyVision(joined)) return DynamicRangeClass::dolbyVision;
    if (joined.find("hlg") != std::string::npos) return DynamicRangeClass::hlg;
    // "hdr" also covers hdr10 and hdr10plus, while "pq" and "smpte2084" catch streams that name
    // only their transfer curve.
    for (std::string_view marker : {"hdr", "pq", "smpte2084"}) {
        if (joined.find(marker) != std::string::npos) return DynamicRangeClass::hdr;
    }
    // The flag is consulted only when no marker was found. It can raise the answer to hdr but
    // cannot tell HLG or Dolby Vision apart.
    return item.hasHDR ? DynamicRangeClass::hdr : DynamicRangeClass::sdr;
}

}  // namespace varnu
