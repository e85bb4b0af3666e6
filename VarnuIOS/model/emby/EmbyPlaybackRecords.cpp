// The playback records: server and stored readings of streams, markers, versions and disc
// indexes, and the helpers on sources and variants.
#include <nlohmann/json.hpp>

#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/emby/EmbyDiscIndex.h"
#include "VarnuIOS/model/emby/EmbyJSONReaders.h"
#include "VarnuIOS/model/emby/EmbyPlaybackMarker.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/EmbyPlaybackStream.h"
#include "VarnuIOS/model/emby/EmbyPlaybackVariant.h"
#include "VarnuIOS/model/emby/EmbyResourceVersion.h"
#include "VarnuIOS/model/emby/EmbyText.h"
#include "VarnuIOS/model/emby/EmbyVersionLabelCache.h"
#include "VarnuIOS/model/emby/JSONMembers.h"
#include "VarnuIOS/model/emby/private/StoredJSON.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {

using platform::JSON;

// --- EmbyPlaybackStream ----------------------------------------------------------------------

std::string EmbyPlaybackStream::id() const { return type + "-" + std::to_string(index); }

// The server's display title wins, then the title, then a label built from what is known: language
// "eng" with codec "ac3" gives "eng · AC3", the codec alone "AC3", and neither an empty text.
std::string EmbyPlaybackStream::displayLabel() const {
    if (!displayTitle.empty()) return displayTitle;
    if (!title.empty()) return title;
    std::string label = language;
    std::string upperCodec = text::upper(codec);
    if (!upperCodec.empty()) {
        if (!label.empty()) label += " · ";
        label += upperCodec;
    }
    return label;
}

namespace {

// The enumerators are positions in the key table below and in the values found for it, so both
// must list the same keys in the same order. streamKeyCount has to stay last, since it gives the
// table its size.
enum StreamKey {
    averageFrameRateKey, bitDepthKey, channelLayoutKey, channelsKey, codecKey, colorSpaceKey, colorTransferKey, displayTitleKey, heightKey,
    indexKey, isDefaultKey, isExternalKey, isForcedKey, languageKey, profileKey, realFrameRateKey, titleKey, typeKey, videoRangeKey,
    videoRangeTypeKey, widthKey, streamKeyCount
};
constexpr std::array<std::string_view, streamKeyCount> streamKeys{
    "AverageFrameRate", "BitDepth", "ChannelLayout", "Channels", "Codec", "ColorSpace", "ColorTransfer", "DisplayTitle", "Height", "Index", "IsDefault",
    "IsExternal", "IsForced", "Language", "Profile", "RealFrameRate", "Title", "Type", "VideoRange", "VideoRangeType", "Width"};
// Stops the build when a new key is put in out of order. It cannot tell whether the enumerators
// above still match, so insert a key at the same position in both.
static_assert(members::sorted(streamKeys));

}  // namespace

// Reads the server's spelling of the keys ("BitDepth"), whereas fromJSON reads the stored spelling
// ("bitDepth"); the two are not interchangeable.
EmbyPlaybackStream EmbyPlaybackStream::fromServerObject(const JSON& o) {
    const auto v = members::find(o, streamKeys);
    EmbyPlaybackStream s;
    // The fallback is -1 because 0 is the index of a real stream.
    s.index = jsonInt64(v[indexKey], -1);
    s.type = jsonString(v[typeKey], "");
    s.codec = jsonString(v[codecKey], "");
    s.title = jsonString(v[titleKey], "");
    s.language = jsonString(v[languageKey], "");
    s.displayTitle = jsonString(v[displayTitleKey], "");
    s.isDefault = jsonBool(v[isDefaultKey]);
    s.isForced = jsonBool(v[isForcedKey]);
    s.isExternal = jsonBool(v[isExternalKey]);
    s.profile = jsonString(v[profileKey], "");
    s.videoRange = jsonString(v[videoRangeKey], "");
    s.videoRangeType = jsonString(v[videoRangeTypeKey], "");
    s.colorTransfer = jsonString(v[colorTransferKey], "");
    s.colorSpace = jsonString(v[colorSpaceKey], "");
    s.bitDepth = jsonInt64(v[bitDepthKey]);
    s.width = jsonInt64(v[widthKey]);
    s.height = jsonInt64(v[heightKey]);
    // "atmos" or "joc" in the four texts joined by blanks (no match can span a blank).
    for (const std::string* field : {&s.codec, &s.profile, &s.title, &s.displayTitle}) {
        // One hit is enough, so the remaining texts are skipped. The loop has to follow the
        // assignments of the four texts: a title such as "TrueHD 7.1 Atmos" sets the flag even
        // when codec and profile say nothing of it.
        if (s.isAtmos || field->empty()) continue;
        std::string lowered = text::lower(*field);
        s.isAtmos = text::contains(lowered, "atmos") || text::contains(lowered, "joc");
    }
    s.channels = jsonInt64(v[channelsKey]);
    s.channelLayout = jsonString(v[channelLayoutKey], "");
    s.averageFrameRate = jsonDouble(v[averageFrameRateKey]);
    s.realFrameRate = jsonDouble(v[realFrameRateKey]);
    return s;
}

// The keys must match those read in fromJSON. The Atmos flag is stored as well, since reading back
// takes it as written and does not search the texts again.
JSON EmbyPlaybackStream::toJSON() const {
    return JSON{{"index", index},
                {"type", type},
                {"codec", codec},
                {"title", title},
                {"language", language},
                {"displayTitle", displayTitle},
                {"isDefault", isDefault},
                {"isForced", isForced},
                {"isExternal", isExternal},
                {"profile", profile},
                {"videoRange", videoRange},
                {"videoRangeType", videoRangeType},
                {"colorTransfer", colorTransfer},
                {"colorSpace", colorSpace},
                {"bitDepth", bitDepth},
                {"width", width},
                {"height", height},
                {"isAtmos", isAtmos},
                {"channels", channels},
                {"channelLayout", channelLayout},
                {"averageFrameRate", averageFrameRate},
                {"realFrameRate", realFrameRate}};
}

// The fields are read into a stream that already holds its initial values, through one reader
// object shared by all of them.
std::optional<EmbyPlaybackStream> EmbyPlaybackStream::fromJSON(const JSON& o) {
    return stored::decode([&] {
        // Rejects arrays, numbers and texts before any member is looked up.
        if (!o.is_object()) throw stored::Invalid{};
        EmbyPlaybackStream s;
        stored::Defaulted read(o);
        read("index", s.index);
        read("type", s.type);
        read("codec", s.codec);
        read("title", s.title);
        read("language", s.language);
        read("displayTitle", s.displayTitle);
        read("isDefault", s.isDefault);
        read("isForced", s.isForced);
        read("isExternal", s.isExternal);
        read("profile", s.profile);
        read("videoRange", s.videoRange);
        read("videoRangeType", s.videoRangeType);
        read("colorTransfer", s.colorTransfer);
        read("colorSpace", s.colorSpace);
        read("bitDepth", s.bitDepth);
        read("width", s.width);
        read("height", s.height);
        read("isAtmos", s.isAtmos);
        read("channels", s.channels);
        read("channelLayout", s.channelLayout);
        read("averageFrameRate", s.averageFrameRate);
        read("realFrameRate", s.realFrameRate);
        return s;
    });
}

// --- EmbyPlaybackMarker, EmbyResourceVersion ------------------------------------------------------

std::string EmbyPlaybackMarker::id() const { return type + "-" + std::to_string(startMilliseconds); }

JSON EmbyPlaybackMarker::toJSON() const { return JSON{{"type", type}, {"startMilliseconds", startMilliseconds}, {"name", name}}; }

std::optional<EmbyPlaybackMarker> EmbyPlaybackMarker::fromJSON(const JSON& o) {
    return stored::decode([&] {
        // Values are assigned by position, so this order must follow the field order of the
        // struct; the two texts could change places without a compile error.
        return EmbyPlaybackMarker{stored::text(o, "type"), stored::integer(o, "startMilliseconds"), stored::text(o, "name")};
    });
}

// Builds a version from one media source of a server answer. Id, path and name fall back to empty
// texts, and the order of the streams is kept.
EmbyResourceVersion EmbyResourceVersion::fromMediaSource(const JSON& source) {
    EmbyResourceVersion version;
    version.id = jsonString(jsonValue(source, "Id"), "");
    version.path = jsonString(jsonValue(source, "Path"), "");
    version.name = jsonString(jsonValue(source, "Name"), "");
    for (const JSON* stream : jsonObjectList(jsonValue(source, "MediaStreams")))
        version.streams.push_back(EmbyPlaybackStream::fromServerObject(*stream));
    // This key is lower-case, unlike the others read here. A null or a number leaves the label
    // absent, which is distinct from a label that is present but empty.
    if (const JSON* label = jsonValue(source, "label"); label && label->is_string()) version.label = label->get<std::string>();
    return version;
}

JSON EmbyResourceVersion::toJSON() const {
    JSON list = stored::array(streams);
    JSON o{{"id", id}, {"path", path}, {"name", name}, {"streams", std::move(list)}};
    // An absent label leaves the key out instead of writing null.
    if (label) o["label"] = *label;
    return o;
}

// Reads the form written by toJSON, not a server's media source. The stream list is required while
// the label is optional, so a version without streams still has to carry its list.
std::optional<EmbyResourceVersion> EmbyResourceVersion::fromJSON(const JSON& o) {
    return stored::decode([&] {
        EmbyResourceVersion version;
        version.id = stored::text(o, "id");
        version.path = stored::text(o, "path");
        version.name = stored::text(o, "name");
        version.streams = stored::list(stored::require(o, "streams"), stored::record<EmbyPlaybackStream>);
        version.label = stored::optional(o, "label", stored::asText);
        return version;
    });
}

// --- EmbyDiscTrack, EmbyDiscIndex ---------------------------------------------------------------

std::string EmbyDiscTrack::id() const { return kind + ":" + std::to_string(pid); }

JSON EmbyDiscTrack::toJSON() const {
    // Keys are named after the fields and must stay in step with the reader below.
    return JSON{{"kind", kind},         {"pid", pid},           {"streamType", streamType}, {"codec", codec},      {"language", language},
                {"channels", channels}, {"sampleRate", sampleRate}, {"isDefault", isDefault}, {"isForced", isForced}};
}

std::optional<EmbyDiscTrack> EmbyDiscTrack::fromJSON(const JSON& o) {
    return stored::decode([&] {
        // Filled by position: swapping neighbours of one type, such as pid and streamType or the
        // two flags, would compile and silently exchange their values.
        return EmbyDiscTrack{stored::text(o, "kind"),          stored::integer(o, "pid"),        stored::integer(o, "streamType"),
                             stored::text(o, "codec"),         stored::text(o, "language"),      stored::integer(o, "channels"),
                             stored::integer(o, "sampleRate"), stored::flag(o, "isDefault"),     stored::flag(o, "isForced")};
    });
}

// Any one of path, container and video type is enough to make a source a disc. They are asked in
// that order, and the later texts are prepared only when the earlier ones do not decide.
bool EmbyDiscIndex::isDiscSource(std::string_view path, std::string_view container, std::string_view videoType) {
    std::string p = text::comparablePath(path);
    // Two tests are needed for the folder: "/films/a/bdmv/stream/1.m2ts" contains "/bdmv/", while
    // "/films/a/bdmv" has no closing slash and is caught by its ending.
    if (p.ends_with(".iso") || text::contains(p, "/bdmv/") || p.ends_with("/bdmv")) return true;
    std::string c = text::lower(container);
    // Only the first listed container counts: "iso,udf" is a disc, "udf,iso" is not by this test.
    // The view points into the lowered text, which must stay alive for the comparisons.
    std::string_view first = text::firstCommaPart(c);
    if (first == "iso" || first == "bluray" || first == "dvd") return true;
    std::string v = text::lower(videoType);
    return v == "bluray" || v == "dvd";
}

JSON EmbyDiscIndex::toJSON() const {
    JSON list = stored::array(tracks);
    JSON o{{"playlist", playlist},
           {"titleIndex", titleIndex},
           {"durationMilliseconds", durationMilliseconds},
           {"chapterCount", chapterCount},
           {"angleCount", angleCount},
           {"wasCached", wasCached},
           {"streamBytes", streamBytes},
           {"trackCatalogVersion", trackCatalogVersion},
           {"tracks", std::move(list)}};
    // Written only when known, to match the optional read in fromJSON.
    if (streamURL) o["streamURL"] = *streamURL;
    return o;
}

std::optional<EmbyDiscIndex> EmbyDiscIndex::fromJSON(const JSON& o) {
    return stored::decode([&] {
        EmbyDiscIndex index;
        index.playlist = stored::integer(o, "playlist");
        index.titleIndex = stored::integer(o, "titleIndex");
        index.durationMilliseconds = stored::integer(o, "durationMilliseconds");
        index.chapterCount = stored::integer(o, "chapterCount");
        index.angleCount = stored::integer(o, "angleCount");
        index.wasCached = stored::flag(o, "wasCached");
        // The address is parsed only to check it; the text itself is returned unchanged. A
        // relative one such as "disc/0.ts" has no scheme and is refused, which matters because
        // applyingDiscIndex makes this address the one to play.
        index.streamURL = stored::optional(o, "streamURL", [](const JSON& v) {
            std::string text = stored::asText(v);
            auto url = platform::URL::parse(text);
            if (!url || !url->scheme()) throw stored::Invalid{};
            return text;
        });
        index.streamBytes = stored::integer(o, "streamBytes");
        index.trackCatalogVersion = stored::integer(o, "trackCatalogVersion");
        index.tracks = stored::list(stored::require(o, "tracks"), stored::record<EmbyDiscTrack>);
        return index;
    });
}

// --- EmbyPlaybackVariant, EmbyPlaybackSource -------------------------------------------------------

std::string EmbyPlaybackVariant::id() const {
    return (item ? item->id : std::string()) + "|" + mediaSourceID + "|" + method + "|" + url;
}

// Builds the source to play after switching to this variant. Session and markers fall back to
// those of the current source when the variant has none; a marker list that is present but empty
// still wins.
EmbyPlaybackSource EmbyPlaybackVariant::playbackSource(const EmbyPlaybackSource& current) const {
    EmbyPlaybackSource source;
    source.url = url;
    source.playSessionID = playSessionID ? *playSessionID : current.playSessionID;
    source.mediaSourceID = mediaSourceID;
    source.liveStreamID = liveStreamID;
    source.method = method;
    source.container = container;
    source.sourceBitrate = sourceBitrate;
    // The full list is carried over so that the new source can be switched again.
    source.variants = current.variants;
    source.streams = streams;
    source.markers = markers ? *markers : current.markers;
    // Taken from the variant even when absent, so the disc index of the previous source does not
    // stick to a different version.
    source.discIndex = discIndex;
    return source;
}

// Compares without regard to case, so "audio" finds streams of type "Audio". The copies keep the
// order of the source, and the list is empty when nothing fits.
std::vector<EmbyPlaybackStream> EmbyPlaybackSource::streamsOfType(std::string_view type) const {
    std::string wanted = text::lower(type);
    std::vector<EmbyPlaybackStream> out;
    for (const auto& stream : streams) {
        if (text::lower(stream.type) == wanted) out.push_back(stream);
    }
    return out;
}

// Works on a copy; the source itself is unchanged. Passing no index clears the disc index but
// leaves address, method and container as they are, so it does not undo an address set by an
// earlier call.
EmbyPlaybackSource EmbyPlaybackSource::applyingDiscIndex(std::optional<EmbyDiscIndex> index) const {
    EmbyPlaybackSource copy = *this;
    // Once the index names a stream, method and container must describe that stream and no longer
    // the disc: a source with container "iso" leaves here as "ts". An index without a stream
    // address is merely attached.
    if (index && index->streamURL) {
        copy.url = *index->streamURL;
        copy.method = "DirectPlay";
        copy.container = "ts";
    }
    // Has to come last, because the move empties the parameter read above.
    copy.discIndex = std::move(index);
    return copy;
}

// Returns labelled copies; the variants held by the source keep their names.
std::vector<EmbyPlaybackVariant> EmbyPlaybackSource::labeledVariants(const EmbyMediaItem& item) const {
    std::vector<EmbyPlaybackVariant> base = variants;
    // A source without variants stands for itself as the only one, so the result is never empty.
    // This entry starts with no name or source path of its own.
    if (base.empty()) {
        EmbyPlaybackVariant self;
        self.url = url;
        self.mediaSourceID = mediaSourceID;
        self.liveStreamID = liveStreamID;
        self.method = method;
        self.container = container;
        self.sourceBitrate = sourceBitrate;
        self.streams = streams;
        base.push_back(std::move(self));
    }
    // Address, ids, method, container, bitrate, streams and path stay; the rest is the label, the
    // item and the source's own session, markers and disc index.
    for (auto& v : base) {
        // The old name goes into the label before it is overwritten, so it must not be cleared
        // earlier.
        v.name = EmbyVersionLabelCache::versionLabel(item, v.streams, v.sourcePath, v.name, v.container);
        v.item = item;
        // Session, markers and disc index are put on each variant because playbackSource looks
        // there first when one is chosen.
        v.playSessionID = playSessionID;
        v.markers = markers;
        v.discIndex = discIndex;
    }
    return base;
}

// A URL without a host, such as a bare path, gives false. The comparison is exact and covers these
// two spellings only.
bool isLoopbackHost(const platform::URL& url) {
    auto host = url.host();
    return host && (*host == "127.0.0.1" || *host == "localhost");
}

// Text that does not parse gives false, so a caller cannot tell it from a remote host.
bool isLoopbackHost(std::string_view urlText) {
    auto url = platform::URL::parse(urlText);
    return url && isLoopbackHost(*url);
}

}  // namespace varnu
