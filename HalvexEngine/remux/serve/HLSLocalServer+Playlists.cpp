// The playlists of the loopback server, written line by line from the provider at each request:
// the master playlist (and its reduced form without SUPPLEMENTAL-CODECS), the media playlist of a
// VOD, event or live window, and one media playlist per subtitle rendition. Every body is its lines
// joined by a line feed, with a final line feed; numbers use a full stop whatever the locale.
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/serve/private/HLSLocalServerCore.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {
namespace {

// x rounded to the nearest thousandth, halves away from zero.
double round3(double x) { return std::round(x * 1000) / 1000; }

// The target duration of playlists that are not live-refreshing: ceil(round3(max(longest, 1))).
// A duration too large for an integer target is capped (durations are finite in practice).
std::int64_t ceilingTarget(double longest) {
    // Rounding to thousandths before the ceiling keeps a tiny excess from adding a whole second:
    // 4.0004 rounds to 4.0 and gives 4, while 4.2 gives 5. An empty window passes 0 and gets the
    // minimum of 1.
    const double value = std::ceil(round3(std::max(longest, 1.0)));
    // The comparison is negated so that NaN, which fails every ordering test, takes the cap
    // together with infinity. Converting either one to an integer would be undefined behaviour.
    if (!(value < 9.0e15)) return 9'000'000'000'000'000;
    return static_cast<std::int64_t>(value);
}

// A value inside a quoted attribute: no double quote and no line break may end it early.
std::string quotedAttribute(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        // Dropped rather than replaced, so a name split over two lines is joined without a space.
        if (c == '\r' || c == '\n') continue;
        out.push_back(c == '"' ? '\'' : c);
    }
    out.push_back('"');
    return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string body;
    for (const auto& line : lines) {
        body += line;
        body += '\n';
    }
    return body;
}

std::string initName(std::int64_t version) {
    // Version 0 has no number in its name; version 3 gives init3.mp4.
    return version == 0 ? "init.mp4" : "init" + std::to_string(version) + ".mp4";
}

std::string mapLine(std::int64_t version) { return "#EXT-X-MAP:URI=\"" + initName(version) + "\""; }

// The kind terms shared by the media and subtitle playlists.
struct PlaylistShape {
    // A snapshot taken once per playlist, so the tags and the segment loop of one body agree on
    // the same bounds and counter.
    MediaPlaylistWindow window;
    HLSPlaylistKind kind = HLSPlaylistKind::vod;
    std::int64_t first = 0;  // j: the first listed index and the media sequence
    std::int64_t end = 0;    // e
    // False for an empty or inverted window; the loops over first to end are entered only when it
    // is true.
    bool listsSegments = false;
    // A live playlist whose window carries a refresh counter. Without the counter a live kind is
    // written like a finished one.
    bool liveRefreshing = false;
    bool withdrawn = false;
    bool liveGrowing() const { return liveRefreshing && !withdrawn; }
    bool endsList() const {
        // Still open are a growing live window and an event with a refresh counter. A VOD, an
        // event or live window without a counter, and a withdrawn live window all get the end tag.
        return !liveGrowing() && (kind != HLSPlaylistKind::event || !window.refreshCounter || withdrawn);
    }
};

PlaylistShape shapeOf(HLSSegmentProvider& provider) {
    PlaylistShape shape;
    shape.window = provider.mediaPlaylistWindow();
    shape.kind = provider.playlistKind();
    shape.end = shape.window.endIndex;
    // For an inverted window, such as first 12 and end 10, the media sequence becomes 10 and
    // nothing is listed, so first never exceeds end.
    shape.first = std::min(shape.window.endIndex, shape.window.firstIndex);
    shape.listsSegments = shape.window.endIndex > shape.window.firstIndex;
    shape.liveRefreshing = shape.kind == HLSPlaylistKind::live && shape.window.refreshCounter.has_value();
    // The provider is asked about withdrawal only for a live-refreshing window; for the other
    // kinds the flag stays false.
    shape.withdrawn = shape.liveRefreshing && provider.blockingReloadWithdrawn();
    return shape;
}

std::int64_t targetDurationOf(HLSSegmentProvider& provider, const PlaylistShape& shape) {
    // Only listed segments count. With an empty window the result rests on a longest duration of
    // 0, which is also what a live provider is then handed.
    double longest = 0;
    if (shape.listsSegments) {
        for (auto i = shape.first; i < shape.end; ++i) longest = std::max(longest, provider.segmentDuration(i));
    }
    // A live-refreshing window leaves the choice to the provider, which sees the longest listed
    // duration. Withdrawal does not change this, since the test is liveRefreshing and not
    // liveGrowing.
    return shape.liveRefreshing ? provider.targetDuration(longest) : ceilingTarget(longest);
}

}  // namespace

std::string fixed3(double value) { return platform::fixedDigits(value, 3); }
std::string fixed2(double value) { return platform::fixedDigits(value, 2); }

std::optional<std::int64_t> HLSLocalServer::blockingReloadMSN(std::string_view query) {
    // Each pass cuts one piece off the front, and unusable pieces are skipped without ending the
    // search. In "_HLS_msn=-1&_HLS_msn=7" the first value is rejected and 7 is returned. Names are
    // compared as written, with no percent-decoding.
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        const auto equals = piece.find('=');
        // The npos test has to come first, because adding 1 to npos wraps to 0. Pieces with an
        // empty name or an empty value are passed over too.
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == piece.size()) continue;
        if (piece.substr(0, equals) != "_HLS_msn") continue;
        const auto value = parseDecimalInteger(piece.substr(equals + 1));
        if (value && *value >= 0) return value;
    }
    return std::nullopt;
}

std::string HLSLocalServer::Core::masterPlaylist(HLSSegmentProvider& provider, bool hdr) const {
    const auto codecs = provider.codecs();
    // Without codecs no variant can be described, so the body is the bare header.
    // HLSLocalServer::playlistURL avoids pointing at this form.
    if (!codecs) return "#EXTM3U\n";
    std::vector<std::string> lines{"#EXTM3U", "#EXT-X-VERSION:7"};
    if (provider.segmentsIndependent()) lines.push_back("#EXT-X-INDEPENDENT-SEGMENTS");
    const auto audio = provider.audioRendition();
    if (audio) {
        // No URI is written, which in HLS means the audio is carried inside the variant's own
        // media playlist. The group name must match the AUDIO attribute added further down.
        lines.push_back("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=" + quotedAttribute(audio->name) +
                        ",LANGUAGE=" + quotedAttribute(audio->language) + ",DEFAULT=YES,AUTOSELECT=YES");
    }
    const auto subtitles = provider.subtitleRenditions();
    for (const auto& rendition : subtitles) {
        std::string line = "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=" + quotedAttribute(rendition.name);
        if (rendition.language) line += ",LANGUAGE=" + quotedAttribute(*rendition.language);
        // The ordinal in this URI is the one subtitlePlaylist puts in its segment names, so
        // rendition 2 is listed as subs_2.m3u8 and its segments begin with subs_2_.
        line += ",DEFAULT=NO,AUTOSELECT=NO,URI=\"subs_" + std::to_string(rendition.ordinal) + ".m3u8\"";
        lines.push_back(std::move(line));
    }
    std::vector<std::string> attributes;
    // HLS requires BANDWIDTH on every variant, so an unknown rate falls back to a fixed figure
    // instead of being left out like the optional attributes.
    attributes.push_back("BANDWIDTH=" + std::to_string(provider.bandwidth().value_or(5'000'000)));
    if (auto average = provider.averageBandwidth()) attributes.push_back("AVERAGE-BANDWIDTH=" + std::to_string(*average));
    attributes.push_back("CODECS=" + quotedAttribute(*codecs));
    if (!hdr) {
        if (auto supplemental = provider.supplementalCodecs()) attributes.push_back("SUPPLEMENTAL-CODECS=" + quotedAttribute(*supplemental));
    }
    if (auto resolution = provider.resolution()) {
        attributes.push_back("RESOLUTION=" + std::to_string(resolution->width) + "x" + std::to_string(resolution->height));
    }
    if (auto rate = provider.frameRate()) attributes.push_back("FRAME-RATE=" + fixed3(*rate));
    if (auto range = provider.videoRange()) attributes.push_back("VIDEO-RANGE=" + std::string(rawValue(*range)));
    if (auto hdcp = provider.hdcpLevel()) attributes.push_back("HDCP-LEVEL=" + *hdcp);
    if (audio) attributes.push_back("AUDIO=\"aud\"");
    // Written without quoting, as is the HDCP level, so the provider's text must already be a
    // complete attribute value, including any quotes it needs.
    if (auto captions = provider.closedCaptions()) attributes.push_back("CLOSED-CAPTIONS=" + *captions);
    if (!subtitles.empty()) attributes.push_back("SUBTITLES=\"subs\"");
    std::string streamInf = "#EXT-X-STREAM-INF:";
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (i > 0) streamInf += ",";
        streamInf += attributes[i];
    }
    lines.push_back(std::move(streamInf));
    // The variant's URI has to be the line directly after its EXT-X-STREAM-INF, so nothing may be
    // pushed between the two.
    lines.push_back("media.m3u8");
    return joinLines(lines);
}

std::string HLSLocalServer::Core::mediaPlaylist(HLSSegmentProvider& provider) const {
    const auto shape = shapeOf(provider);
    const auto target = targetDurationOf(provider, shape);
    const auto j = shape.first;
    const auto e = shape.end;

    std::vector<std::string> lines{"#EXTM3U", "#EXT-X-VERSION:7"};
    if (shape.liveGrowing()) {
        std::string control = "#EXT-X-SERVER-CONTROL:";
        if (provider.supportsBlockingReload()) control += "CAN-BLOCK-RELOAD=YES,";
        // Three target durations: a target of 4 gives HOLD-BACK=12.000. The start offset further
        // down is held to the same distance from the end.
        control += "HOLD-BACK=" + fixed3(3.0 * static_cast<double>(target));
        lines.push_back(std::move(control));
    }
    lines.push_back("#EXT-X-TARGETDURATION:" + std::to_string(target));
    lines.push_back("#EXT-X-MEDIA-SEQUENCE:" + std::to_string(j));
    if (shape.liveRefreshing) {
        // Tells the provider which index is time zero of this listing. It happens for a withdrawn
        // window as well, so building the body is not free of side effects.
        provider.noteLiveItemAxisServed(j);
        lines.push_back("#EXT-X-DISCONTINUITY-SEQUENCE:" + std::to_string(shape.window.discontinuitySequence));
        if (shape.liveGrowing()) {
            if (auto rejoin = provider.liveRejoinStart();
                rejoin && shape.listsSegments && rejoin->segmentIndex >= j && rejoin->segmentIndex < e) {
                double before = 0;
                double total = 0;
                for (auto i = j; i < e; ++i) {
                    // Sums the rounded durations, because the EXTINF lines carry three decimals
                    // and the offset must fit the timeline a player adds up from them.
                    const double rounded = round3(provider.segmentDuration(i));
                    if (i < rejoin->segmentIndex) before += rounded;
                    total += rounded;
                }
                // NaN counts as the start of the segment, and the max below does the same for a
                // negative offset.
                const double offset = std::isnan(rejoin->secondsIntoSegment) ? 0.0 : rejoin->secondsIntoSegment;
                const double start = round3(before + round3(std::max(offset, 0.0)));
                // The tag is written only if three targets of media remain after the start. Ten
                // segments of 4 s with a target of 4 allow up to 28: rejoining 1.5 s into the
                // fourth listed segment gives 13.500 and passes, while a start of 30 leaves the
                // tag out.
                if (start >= 0 && start <= round3(total - 3.0 * static_cast<double>(target))) {
                    const auto line = "#EXT-X-START:TIME-OFFSET=" + fixed3(start) + ",PRECISE=YES";
                    lines.push_back(line);
                    EngineLog::emit("[HLSLocalServer] #454 serving " + line + " for segment " +
                                        std::to_string(rejoin->segmentIndex) + " + " + fixed2(rejoin->secondsIntoSegment) +
                                        "s, " + std::to_string(e - j) + " segment(s) listed from seg" + std::to_string(j),
                                    EngineLog::Category::session);
                    // Reported only when the tag was really written, with the same first index as
                    // the axis note above, so the provider can relate the offset to this listing.
                    provider.noteStartOffsetServed(j, start);
                }
            }
            lines.push_back("#EXT-X-TARNWICK-REFRESH:" + std::to_string(shape.window.refreshCounter.value_or(0)));
        }
    } else if (shape.kind == HLSPlaylistKind::event && shape.window.refreshCounter) {
        lines.push_back("#EXT-X-PLAYLIST-TYPE:EVENT");
        lines.push_back("#EXT-X-TARNWICK-REFRESH:" + std::to_string(*shape.window.refreshCounter));
    } else {
        // Also reached by event and live windows that have no refresh counter, matching the cases
        // where endsList closes the playlist.
        lines.push_back("#EXT-X-PLAYLIST-TYPE:VOD");
    }
    // Asked for and written even when no segment is listed, so the body always names an init file.
    // The loop then repeats the map line only where the version changes: versions 0, 0, 1 give one
    // line up front and one before the third segment.
    auto namedVersion = provider.initVersion(j);
    lines.push_back(mapLine(namedVersion));
    if (shape.listsSegments) {
        for (auto i = j; i < e; ++i) {
            // Must precede the map and EXTINF lines, since these tags apply to the segment that
            // follows them.
            if (provider.isDiscontinuity(i)) lines.push_back("#EXT-X-DISCONTINUITY");
            const auto version = provider.initVersion(i);
            if (version != namedVersion) {
                lines.push_back(mapLine(version));
                namedVersion = version;
            }
            const double duration = provider.segmentDuration(i);
            // Negated so that a NaN duration is skipped along with zero and negative ones. The
            // test stands before both pushes, so an EXTINF line is never left without its segment
            // name.
            if (shape.kind == HLSPlaylistKind::event && !(duration > 0)) continue;
            lines.push_back("#EXTINF:" + fixed3(duration) + ",");
            lines.push_back("seg" + std::to_string(i) + ".mp4");
        }
    }
    if (shape.endsList()) lines.push_back("#EXT-X-ENDLIST");
    return joinLines(lines);
}

std::string HLSLocalServer::Core::subtitlePlaylist(HLSSegmentProvider& provider, std::int64_t ordinal) const {
    const auto segmentName = [&](std::int64_t index) {
        return "subs_" + std::to_string(ordinal) + "_" + std::to_string(index) + ".vtt";
    };
    // Here a single WebVTT file covers the whole window: three segments of 4 s become one entry of
    // 12.000 with a target of 12. An empty window gives an entry of 0.000 with a target of 1.
    if (provider.subtitlesSpanWholeProgram()) {
        const auto window = provider.mediaPlaylistWindow();
        const auto j = std::min(window.endIndex, window.firstIndex);
        double span = 0;
        if (window.endIndex > window.firstIndex) {
            for (auto i = j; i < window.endIndex; ++i) span += provider.segmentDuration(i);
        }
        return joinLines({"#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-TARGETDURATION:" + std::to_string(ceilingTarget(span)),
                          "#EXT-X-MEDIA-SEQUENCE:0", "#EXT-X-PLAYLIST-TYPE:VOD", "#EXTINF:" + fixed3(span) + ",",
                          segmentName(0), "#EXT-X-ENDLIST"});
    }
    // Uses the same shape and target rules as mediaPlaylist, so segment i of a rendition has the
    // same index as video segment i.
    const auto shape = shapeOf(provider);
    const auto target = targetDurationOf(provider, shape);
    std::vector<std::string> lines{"#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-TARGETDURATION:" + std::to_string(target),
                                   "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(shape.first)};
    if (shape.liveGrowing()) {
        lines.push_back("#EXT-X-DISCONTINUITY-SEQUENCE:" + std::to_string(shape.window.discontinuitySequence));
    } else if (shape.kind != HLSPlaylistKind::event || !shape.window.refreshCounter) {
        lines.push_back("#EXT-X-PLAYLIST-TYPE:VOD");
    } else {
        lines.push_back("#EXT-X-PLAYLIST-TYPE:EVENT");
    }
    if (shape.listsSegments) {
        for (auto i = shape.first; i < shape.end; ++i) {
            // Marked only while the live window grows, the one case in which this playlist also
            // states a discontinuity sequence to count from.
            if (shape.liveGrowing() && provider.isDiscontinuity(i)) lines.push_back("#EXT-X-DISCONTINUITY");
            lines.push_back("#EXTINF:" + fixed3(provider.segmentDuration(i)) + ",");
            lines.push_back(segmentName(i));
        }
    }
    if (shape.endsList()) lines.push_back("#EXT-X-ENDLIST");
    return joinLines(lines);
}

}  // namespace halvex
