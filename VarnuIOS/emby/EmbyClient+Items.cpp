// Reading item objects of server answers: one item, its cast, its image addresses.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/model/EmbyDiscIndex.h"
#include "VarnuIOS/emby/model/EmbyMediaItem.h"
#include "VarnuIOS/emby/model/EmbySession.h"
#include "VarnuIOS/emby/model/ZeroRerid.h"
#include "VarnuIOS/emby/model/private/EmbyText.h"
#include "VarnuIOS/emby/private/EmbyRequests.h"
#include "VarnuIOS/portal/model/PortalJSONReaders.h"

namespace varnu {

using namespace platform;

namespace {

std::string textValue(const JSON& object, const char* key) { return jsonString(jsonValue(object, key), ""); }

// "PrimaryImageTag", else the "Primary" entry of "ImageTags".
std::string primaryTag(const JSON& object) {
    std::string tag = textValue(object, "PrimaryImageTag");
    if (tag.empty()) tag = textValue(varnu::jsonObject(jsonValue(object, "ImageTags")), "Primary");
    return tag;
}

std::string firstTag(const JSON& object, const char* key) {
    const JSON* list = jsonValue(object, key);
    if (!list || !list->is_array() || list->empty()) return {};
    return jsonString(&list->front(), "");
}

// The main media source: the one whose path is the item's, else (for a disc item) the first disc
// source, else the first.
const JSON& mainSource(const std::vector<const JSON*>& sources, const JSON& object, const std::string& itemPath) {
    static const JSON empty = JSON::object();
    if (sources.empty()) return empty;
    if (!itemPath.empty()) {
        std::string wanted = text::comparablePath(itemPath);
        for (const JSON* source : sources) {
            if (text::comparablePath(textValue(*source, "Path")) == wanted) return *source;
        }
    }
    if (EmbyDiscIndex::isDiscSource(itemPath, textValue(object, "Container"), "")) {
        for (const JSON* source : sources) {
            if (EmbyDiscIndex::isDiscSource(textValue(*source, "Path"), textValue(*source, "Container"), "")) return *source;
        }
    }
    return *sources.front();
}

std::optional<std::vector<std::int64_t>> seasonNumbers(const JSON& object) {
    const JSON* directory = jsonObjectOrNull(jsonValue(object, "CatalogDirectory"));
    if (!directory) return std::nullopt;
    const JSON* list = jsonValue(*directory, "seasonNumbers");
    if (!list || !list->is_array()) return std::nullopt;
    std::vector<std::int64_t> numbers;
    for (const auto& value : *list) {
        if (!value.is_number_integer() && !value.is_number_unsigned()) return std::nullopt;
        std::int64_t number = value.get<std::int64_t>();
        if (number >= 1 && number <= 1899) numbers.push_back(number);
    }
    return numbers;
}

std::optional<std::map<std::string, std::string>> providerIDs(const JSON& object) {
    const JSON* ids = jsonObjectOrNull(jsonValue(object, "ProviderIds"));
    if (!ids) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto it = ids->begin(); it != ids->end(); ++it) {
        if (!it->is_string()) return std::nullopt;
        out.emplace(it.key(), it->get<std::string>());
    }
    return out;
}

}  // namespace

std::string EmbyClient::imageURL(const EmbySession& session, std::string_view itemID, std::string_view kind, int maxHeight,
                                 std::string_view tag) const {
    std::string path = "Items/" + emby::pathSegment(itemID) + "/Images/" + std::string(kind);
    std::string query = "maxHeight=" + std::to_string(maxHeight) + "&api_key=" + URLComponents::encodeQueryItemValue(session.accessToken) +
                        "&tag=" + URLComponents::encodeQueryItemValue(tag);
    try {
        URL base = makeURL(session.serverURL, path);
        if (!base.query() && !base.fragment()) {
            auto url = URL::parse(base.absoluteString() + "?" + query);
            return url ? url->absoluteString() : std::string();
        }
        URLComponents components(base);
        components.setFragment(std::nullopt);
        if (!components.setPercentEncodedQuery(query)) return {};
        auto url = components.url();
        return url ? url->absoluteString() : std::string();
    } catch (const ZeroRerid&) {
        return {};
    }
}

std::vector<std::string> EmbyClient::landscapeImageURL(const JSON& object, const EmbySession& session) const {
    struct Candidate {
        std::string id;
        const char* kind;
        std::string tag;
    };
    const Candidate candidates[] = {
        {textValue(object, "Id"), "Backdrop", firstTag(object, "BackdropImageTags")},
        {textValue(object, "ParentBackdropItemId"), "Backdrop", firstTag(object, "ParentBackdropImageTags")},
        {textValue(object, "Id"), "Thumb", textValue(varnu::jsonObject(jsonValue(object, "ImageTags")), "Thumb")},
        {textValue(object, "ParentThumbItemId"), "Thumb", textValue(object, "ParentThumbImageTag")},
        {textValue(object, "SeriesId"), "Thumb", textValue(object, "SeriesThumbImageTag")},
    };
    std::vector<std::string> urls;
    for (const auto& candidate : candidates) {
        if (candidate.id.empty() || candidate.tag.empty()) continue;
        std::string url = imageURL(session, candidate.id, candidate.kind, 1200, candidate.tag);
        if (url.empty() || std::find(urls.begin(), urls.end(), url) != urls.end()) continue;
        urls.push_back(std::move(url));
    }
    return urls;
}

std::optional<EmbyPerson> EmbyClient::person(const JSON& entry, const EmbySession& session) const {
    std::string type = textValue(entry, "Type");
    if (!type.empty() && text::lower(type) != "actor") return std::nullopt;
    std::string id = textValue(entry, "Id");
    std::string name = textValue(entry, "Name");
    if (id.empty() || name.empty()) return std::nullopt;
    EmbyPerson person;
    person.imageURL = imageURL(session, id, "Primary", 260, primaryTag(entry));
    person.id = std::move(id);
    person.name = std::move(name);
    person.role = textValue(entry, "Role");
    return person;
}

std::vector<EmbyPerson> EmbyClient::people(const JSON& array, const EmbySession& session) const {
    std::vector<EmbyPerson> cast;
    if (!array.is_array()) return cast;
    for (const auto& entry : array) {
        if (cast.size() >= 30) break;
        if (!entry.is_object()) continue;
        if (auto found = person(entry, session)) cast.push_back(std::move(*found));
    }
    return cast;
}

EmbyMediaItem EmbyClient::mediaItem(const JSON& object, const EmbySession& session) const {
    static const JSON emptyObject = JSON::object();
    const JSON& o = object.is_object() ? object : emptyObject;
    EmbyMediaItem item;
    item.id = textValue(o, "Id");
    item.path = textValue(o, "Path");

    const std::string tag = primaryTag(o);
    const JSON* userDataValue = jsonValue(o, "UserData");
    const JSON& userData = varnu::jsonObject(userDataValue);
    const auto sources = jsonObjectList(jsonValue(o, "MediaSources"));
    const JSON& source = mainSource(sources, o, item.path);

    auto streams = jsonObjectList(jsonValue(o, "MediaStreams"));
    if (streams.empty()) streams = jsonObjectList(jsonValue(source, "MediaStreams"));

    const JSON* video = nullptr;
    std::set<std::string> codecs;
    for (const JSON* stream : streams) {
        std::string type = text::lower(textValue(*stream, "Type"));
        if (type == "video" && !video) video = stream;
        if (type == "audio") {
            std::string codec = textValue(*stream, "Codec");
            if (!codec.empty()) codecs.insert(std::move(codec));
        }
    }
    const JSON& firstVideo = video ? *video : emptyObject;
    std::string signature;
    bool firstKey = true;
    for (const char* key : {"Codec", "Profile", "VideoRange", "VideoRangeType", "ColorTransfer", "ColorSpace"}) {
        if (!firstKey) signature += ' ';
        firstKey = false;
        signature += text::lower(textValue(firstVideo, key));
    }
    bool hdr = jsonBool(jsonValue(o, "CatalogHasHDR"));
    for (const char* mark : {"hdr", "dovi", "dolby", "smpte2084", "pq", "hlg"}) {
        if (hdr) break;
        hdr = text::contains(signature, mark);
    }
    const bool uhd = jsonBool(jsonValue(o, "CatalogHas4K")) || jsonInt64(jsonValue(firstVideo, "Width")) >= 3840 ||
                     jsonInt64(jsonValue(firstVideo, "Height")) >= 2160;

    item.name = jsonString(jsonValue(o, "Name"), "未命名视频");
    item.type = jsonString(jsonValue(o, "Type"), "Video");
    item.year = jsonInt64(jsonValue(o, "ProductionYear"));
    item.overview = textValue(o, "Overview");
    item.runtimeTicks = jsonInt64(jsonValue(o, "RunTimeTicks"));
    item.videoType = jsonString(jsonValue(o, "VideoType"), textValue(source, "VideoType"));
    item.container = jsonString(jsonValue(o, "Container"), textValue(source, "Container"));
    item.sortName = jsonString(jsonValue(o, "SortName"), textValue(o, "Name"));
    item.premiereDate = textValue(o, "PremiereDate");
    item.dateCreated = textValue(o, "DateCreated");
    item.indexNumber = jsonInt64(jsonValue(o, "IndexNumber"));
    item.seriesID = textValue(o, "SeriesId");
    item.seriesName = textValue(o, "SeriesName");
    if (const JSON* cast = jsonValue(o, "People"); cast && isJSONObjectList(cast)) item.cast = people(*cast, session);
    if (const JSON* catalogPoster = jsonValue(o, "CatalogPosterURL"); catalogPoster && catalogPoster->is_string()) {
        item.posterURL = catalogPoster->get<std::string>();
    } else if (!item.id.empty()) {
        item.posterURL = imageURL(session, item.id, "Primary", 700, tag);
    }
    auto landscape = landscapeImageURL(o, session);
    item.backdropURL = landscape.empty() ? std::string() : landscape.front();
    item.isFavorite = jsonBool(jsonValue(userData, "IsFavorite"));
    item.isPlayed = jsonBool(jsonValue(userData, "Played"));
    item.hasHDR = hdr;
    item.has4K = uhd;
    item.audioCodecs.assign(codecs.begin(), codecs.end());
    item.parentIndexNumber = jsonNumberInt64(jsonValue(o, "ParentIndexNumber"));
    item.landscapeArtworkURLs = std::move(landscape);
    if (!streams.empty()) {
        std::vector<EmbyPlaybackStream> read;
        read.reserve(streams.size());
        for (const JSON* stream : streams) read.push_back(EmbyPlaybackStream::fromServerObject(*stream));
        item.versionStreams = std::move(read);
    }
    item.catalogIdentity = MobileDirectoryIdentity::fromItem(o);
    item.personalStateKnown = userDataValue != nullptr;
    if (item.catalogIdentity)
        item.catalogCanonicalID = (item.catalogIdentity->kind == "tv" ? "series|" : "movie|") + item.catalogIdentity->workID;
    item.catalogSeasonNumbers = seasonNumbers(o);
    item.providerIDs = providerIDs(o);
    if (const JSON* label = jsonValue(o, "CatalogLabel"); label && label->is_string()) item.serverCatalogLabel = label->get<std::string>();
    std::vector<EmbyResourceVersion> versions;
    versions.reserve(sources.size());
    for (const JSON* entry : sources) versions.push_back(EmbyResourceVersion::fromMediaSource(*entry));
    item.resourceVersions = std::move(versions);
    return item;
}

}  // namespace varnu
