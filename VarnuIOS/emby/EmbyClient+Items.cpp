// Reading item objects of server answers: one item, its cast, its image addresses.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/catalog/CatalogPresentation.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/private/EmbyRequests.h"
#include "VarnuIOS/model/emby/EmbyDiscIndex.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/EmbyText.h"
#include "VarnuIOS/model/emby/JSONMembers.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {

using namespace platform;

namespace {

// Gives the member's text, or "" as the fallback, so callers test for emptiness and not for null.
std::string itemsTextValue(const JSON& object, const char* key) { return jsonString(jsonValue(object, key), ""); }

// "PrimaryImageTag", else the "Primary" entry of "ImageTags".
std::string primaryTag(const JSON& object) {
    std::string tag = itemsTextValue(object, "PrimaryImageTag");
    if (tag.empty()) tag = itemsTextValue(varnu::jsonObject(jsonValue(object, "ImageTags")), "Primary");
    return tag;
}

// Gives "" for a missing member, a value that is no array and an empty array, so front() is
// reached only when there is an element.
std::string firstTag(const JSON& object, const char* key) {
    const JSON* list = jsonValue(object, key);
    if (!list || !list->is_array() || list->empty()) return {};
    return jsonString(&list->front(), "");
}

// The main media source: the one whose path is the item's, else (for a disc item) the first disc
// source, else the first.
const JSON& mainSource(const std::vector<const JSON*>& sources, const JSON& object, const std::string& itemPath) {
    // Static because the function returns a reference, which has to stay valid after the return
    // when there are no sources.
    static const JSON empty = JSON::object();
    if (sources.empty()) return empty;
    if (!itemPath.empty()) {
        // Both sides go through the same path normalisation before they are compared. Without an
        // item path this step is skipped, or a source that has no path either would count as a
        // match.
        std::string wanted = text::comparablePath(itemPath);
        for (const JSON* source : sources) {
            if (text::comparablePath(itemsTextValue(*source, "Path")) == wanted) return *source;
        }
    }
    // Reached when no source has the item's path. The item's path and container decide whether it
    // is a disc; if it is but no source looks like one, the first source is still used.
    if (EmbyDiscIndex::isDiscSource(itemPath, itemsTextValue(object, "Container"), "")) {
        for (const JSON* source : sources) {
            if (EmbyDiscIndex::isDiscSource(itemsTextValue(*source, "Path"), itemsTextValue(*source, "Container"), ""))
                return *source;
        }
    }
    return *sources.front();
}

// Tells "not given" from "given but empty": a missing "ProviderIds" is nullopt, while an empty
// object is an empty map.
std::optional<std::map<std::string, std::string>> providerIDs(const JSON& object) {
    const JSON* ids = jsonObjectOrNull(jsonValue(object, "ProviderIds"));
    if (!ids) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto it = ids->begin(); it != ids->end(); ++it) {
        // One value that is not text discards the whole set: {"A": "1", "B": 2} gives nullopt and
        // not a map with just "A".
        if (!it->is_string()) return std::nullopt;
        out.emplace(it.key(), it->get<std::string>());
    }
    return out;
}

}  // namespace

// Image addresses of one session: "Items/<id>/Images/<kind>" on the server with exactly the three
// query items "maxHeight", "api_key" and "tag". The common prefix and the encoded token are made
// once; the pieces put between them are percent-encoded for their component, so once the prefix
// forms a URL every address does.
class EmbyClient::ImageAddresses {
public:
    // Keeps references to the client and the session, so an instance must not outlive either; the
    // uses here last for one call.
    ImageAddresses(const EmbyClient& client, const EmbySession& session) : client_(client), session_(session) {
        encodedToken_ = URLComponents::encodeQueryItemValue(session.accessToken);
        // Behind a "?" or "#" in the server address, an appended path would land in the query or
        // the fragment. Returning here leaves fast_ false, and make() then assembles each address
        // from its components.
        if (session.serverURL.find_first_of("?#") != std::string::npos) return;
        prefix_ = text::trimmingCharacter(session.serverURL, '/') + "/Items/";
        // One sample address is parsed up front; if it holds, make() can join strings without
        // parsing again, which matters with up to thirty portraits per item.
        fast_ = URL::parse(prefix_ + "x/Images/Primary?maxHeight=1&api_key=" + encodedToken_ + "&tag=").has_value();
    }

    // Gives an empty string when no address can be formed, which callers treat as having no
    // picture. The kind goes in without encoding, so it must be a plain word such as "Primary",
    // "Backdrop" or "Thumb".
    std::string make(std::string_view itemID, std::string_view kind, int maxHeight, std::string_view tag) const {
        std::string query = "maxHeight=" + std::to_string(maxHeight) + "&api_key=" + encodedToken_ + "&tag=" + URLComponents::encodeQueryItemValue(tag);
        if (fast_) {
            std::string address;
            // The 16 extra bytes hold "/Images/" and "?" (9 together) and leave 7 for an id that
            // grows when encoded; a longer one merely costs another allocation.
            address.reserve(prefix_.size() + itemID.size() + kind.size() + query.size() + 16);
            address += prefix_;
            address += emby::pathSegment(itemID);
            address += "/Images/";
            address += kind;
            address += '?';
            address += query;
            return address;
        }
        // The slower way, for server addresses that cannot simply be extended. The fragment is
        // removed and the query replaced, so nothing of the server address's own query or fragment
        // remains in the result.
        try {
            URLComponents components(client_.makeURL(session_.serverURL, "Items/" + emby::pathSegment(itemID) + "/Images/" + std::string(kind)));
            components.setFragment(std::nullopt);
            if (!components.setPercentEncodedQuery(query)) return {};
            auto url = components.url();
            return url ? url->absoluteString() : std::string();
        } catch (const ZeroRerid&) {
            // A server address that makeURL refuses costs the picture and not the whole item.
            return {};
        }
    }

private:
    const EmbyClient& client_;
    const EmbySession& session_;
    std::string prefix_;
    std::string encodedToken_;
    bool fast_ = false;
};

// For callers with a single object; mediaItem passes its own ImageAddresses instead, so that the
// prefix and the token are prepared once per item.
std::vector<std::string> EmbyClient::landscapeImageURL(const JSON& object, const EmbySession& session) const {
    return landscapeImageURL(object, ImageAddresses(*this, session));
}

// The result is ordered by preference, and mediaItem takes the first entry as the backdrop.
std::vector<std::string> EmbyClient::landscapeImageURL(const JSON& object, const ImageAddresses& images) const {
    struct Candidate {
        std::string id;
        const char* kind;
        std::string tag;
    };
    // The order is the ranking: the item's own backdrop, the parent's backdrop, then the thumbs of
    // the item, the parent and the series. Each id must stay paired with the tag of the same
    // owner.
    const Candidate candidates[] = {
        {itemsTextValue(object, "Id"), "Backdrop", firstTag(object, "BackdropImageTags")},
        {itemsTextValue(object, "ParentBackdropItemId"), "Backdrop", firstTag(object, "ParentBackdropImageTags")},
        {itemsTextValue(object, "Id"), "Thumb",
         itemsTextValue(varnu::jsonObject(jsonValue(object, "ImageTags")), "Thumb")},
        {itemsTextValue(object, "ParentThumbItemId"), "Thumb", itemsTextValue(object, "ParentThumbImageTag")},
        {itemsTextValue(object, "SeriesId"), "Thumb", itemsTextValue(object, "SeriesThumbImageTag")},
    };
    std::vector<std::string> urls;
    for (const auto& candidate : candidates) {
        // Both parts are needed: an id without a tag means the server named no such picture.
        if (candidate.id.empty() || candidate.tag.empty()) continue;
        std::string url = images.make(candidate.id, candidate.kind, 1200, candidate.tag);
        // Two candidates can give one address, for instance when the thumb's parent is the series
        // and both tags are equal; the earlier place is kept.
        if (url.empty() || std::find(urls.begin(), urls.end(), url) != urls.end()) continue;
        urls.push_back(std::move(url));
    }
    return urls;
}

std::optional<EmbyPerson> EmbyClient::person(const JSON& entry, const EmbySession& session) const {
    return person(entry, ImageAddresses(*this, session));
}

// Reads one cast entry. An entry without a type counts as an actor, "Actor" matches in whatever
// case, and another type such as "Director" gives nullopt, as does a missing id or name.
std::optional<EmbyPerson> EmbyClient::person(const JSON& entry, const ImageAddresses& images) const {
    std::string type = itemsTextValue(entry, "Type");
    if (!type.empty() && text::lower(type) != "actor") return std::nullopt;
    std::string id = itemsTextValue(entry, "Id");
    std::string name = itemsTextValue(entry, "Name");
    if (id.empty() || name.empty()) return std::nullopt;
    EmbyPerson person;
    // Has to run before the id is moved into the person below. Without a tag the address is still
    // made, with an empty "tag" item.
    person.imageURL = images.make(id, "Primary", 260, primaryTag(entry));
    person.id = std::move(id);
    person.name = std::move(name);
    person.role = itemsTextValue(entry, "Role");
    return person;
}

std::vector<EmbyPerson> EmbyClient::people(const JSON& array, const EmbySession& session) const {
    return people(array, ImageAddresses(*this, session));
}

std::vector<EmbyPerson> EmbyClient::people(const JSON& array, const ImageAddresses& images) const {
    std::vector<EmbyPerson> cast;
    if (!array.is_array()) return cast;
    for (const auto& entry : array) {
        // Counts the people accepted and not the entries read: if the first 10 of 50 entries are
        // directors, the cast is still filled to 30 from the other 40.
        if (cast.size() >= 30) break;
        if (!entry.is_object()) continue;
        if (auto found = person(entry, images)) cast.push_back(std::move(*found));
    }
    return cast;
}

// The reader's callback may drop an entry by returning nullopt; this one always returns an item,
// so objects without an id are kept here, unlike in fetchPage.
std::vector<EmbyMediaItem> EmbyClient::mediaItems(const Data& answerBody, const EmbySession& session) const {
    return emby::readItemsAnswer<EmbyMediaItem>(answerBody, [&](const JSON& object) { return std::optional<EmbyMediaItem>(mediaItem(object, session)); })
        .values;
}

namespace {

// The enumerators index both itemKeys and the array of values found in mediaItem, so their order
// must equal the order of the names. A new key goes into both lists at the same alphabetical
// place.
enum ItemKey {
    catalogDirectoryKey, catalogHas4KKey, catalogHasHDRKey, catalogLabelKey, catalogPosterURLKey, containerKey, dateCreatedKey, idKey,
    indexNumberKey, mediaSourcesKey, mediaStreamsKey, nameKey, overviewKey, parentIndexNumberKey, pathKey, peopleKey, premiereDateKey,
    productionYearKey, providerIdsKey, runTimeTicksKey, seriesIdKey, seriesNameKey, sortNameKey, typeKey, userDataKey, videoTypeKey,
    itemKeyCount
};
constexpr std::array<std::string_view, itemKeyCount> itemKeys{
    "CatalogDirectory", "CatalogHas4K", "CatalogHasHDR", "CatalogLabel", "CatalogPosterURL", "Container", "DateCreated", "Id", "IndexNumber",
    "MediaSources", "MediaStreams", "Name", "Overview", "ParentIndexNumber", "Path", "People", "PremiereDate", "ProductionYear", "ProviderIds",
    "RunTimeTicks", "SeriesId", "SeriesName", "SortName", "Type", "UserData", "VideoType"};
// Stops the build when a name is added out of order. It cannot see whether the enumerators still
// line up with the names.
static_assert(members::sorted(itemKeys));

std::string lowerText(const std::string& value) { return text::lower(value); }

}  // namespace

// Turns one server object into an item. Input that is not an object reads like an empty one and
// gives an item with an empty id and the default name and type, so callers that need a real item
// must check the id.
EmbyMediaItem EmbyClient::mediaItem(const JSON& object, const EmbySession& session) const {
    static const JSON emptyObject = JSON::object();
    // Only an object that carries a catalog record is rewritten (a copy); any other is read as is.
    std::optional<JSON> presented;
    if (object.is_object() && (object.contains("CatalogDirectory") || object.contains("CatalogConfirmedIdentity")))
        presented = applyCatalogPresentation(object, session);
    // The values, sources and streams found below are pointers into this object, so the rewritten
    // copy has to live until the function returns.
    const JSON& o = presented ? *presented : object.is_object() ? object : emptyObject;
    // Looks up the listed members together; an entry is null when the object lacks that member.
    const auto v = members::find(o, itemKeys);
    const ImageAddresses images(*this, session);
    EmbyMediaItem item;
    item.id = jsonString(v[idKey], "");
    item.path = jsonString(v[pathKey], "");

    const std::string tag = primaryTag(o);
    // Kept apart from the flags read out of it, because personalStateKnown asks whether the member
    // was there at all.
    const JSON& userData = varnu::jsonObject(v[userDataKey]);
    const auto sources = jsonObjectList(v[mediaSourcesKey]);
    // The reference leads to one of the listed sources, and the version loop below recognises the
    // main source by that address.
    const JSON& source = mainSource(sources, o, item.path);

    // Streams: the item's own, else the main source's. Read once; the main source's version reuses
    // them when they are its streams.
    auto streamObjects = jsonObjectList(v[mediaStreamsKey]);
    // Remembered before the list is refilled, as the version loop needs to know whose streams
    // these are.
    const bool streamsOfMainSource = streamObjects.empty();
    if (streamsOfMainSource) streamObjects = jsonObjectList(jsonValue(source, "MediaStreams"));
    std::vector<EmbyPlaybackStream> streams;
    streams.reserve(streamObjects.size());
    for (const JSON* stream : streamObjects) streams.push_back(EmbyPlaybackStream::fromServerObject(*stream));

    // Points into the streams vector, so nothing may be added to it while the first video is in
    // use.
    const EmbyPlaybackStream* video = nullptr;
    // A set, so two tracks with the same codec text give one entry and the list comes out sorted,
    // whatever the track order.
    std::set<std::string> codecs;
    for (const auto& stream : streams) {
        std::string type = lowerText(stream.type);
        if (type == "video" && !video) video = &stream;
        if (type == "audio" && !stream.codec.empty()) codecs.insert(stream.codec);
    }
    // Stands in when there is no video stream, which spares the tests below a null check; static,
    // so the reference to it stays valid.
    static const EmbyPlaybackStream noVideo;
    const EmbyPlaybackStream& firstVideo = video ? *video : noVideo;
    // The spaces keep the fields apart: a field ending in "p" followed by one starting with "q"
    // cannot read as the mark "pq".
    const std::string signature = lowerText(firstVideo.codec) + " " + lowerText(firstVideo.profile) + " " + lowerText(firstVideo.videoRange) + " " +
                                  lowerText(firstVideo.videoRangeType) + " " + lowerText(firstVideo.colorTransfer) + " " +
                                  lowerText(firstVideo.colorSpace);
    // The catalog's flag is enough by itself; the marks are searched only when it is not set. A
    // range type of "HDR10" is lowered to "hdr10" and matches "hdr".
    bool hdr = jsonBool(v[catalogHasHDRKey]);
    for (const char* mark : {"hdr", "dovi", "dolby", "smpte2084", "pq", "hlg"}) {
        if (hdr) break;
        hdr = text::contains(signature, mark);
    }
    // Either side is enough, as cropped pictures fall short on one: 3840x1600 passes by its width
    // and 2880x2160 by its height.
    const bool uhd = jsonBool(v[catalogHas4KKey]) || firstVideo.width >= 3840 || firstVideo.height >= 2160;

    item.name = jsonString(v[nameKey], "未命名视频");
    item.type = jsonString(v[typeKey], "Video");
    item.year = jsonInt64(v[productionYearKey]);
    item.overview = jsonString(v[overviewKey], "");
    item.runtimeTicks = jsonInt64(v[runTimeTicksKey]);
    // The item's own value goes first here and for the container; the main source only fills a
    // gap.
    item.videoType = jsonString(v[videoTypeKey], itemsTextValue(source, "VideoType"));
    item.container = jsonString(v[containerKey], itemsTextValue(source, "Container"));
    // Falls back to the plain name and not to the placeholder title, so an item without a name has
    // an empty sort name.
    item.sortName = jsonString(v[sortNameKey], jsonString(v[nameKey], ""));
    item.premiereDate = jsonString(v[premiereDateKey], "");
    item.dateCreated = jsonString(v[dateCreatedKey], "");
    item.indexNumber = jsonInt64(v[indexNumberKey]);
    item.seriesID = jsonString(v[seriesIdKey], "");
    item.seriesName = jsonString(v[seriesNameKey], "");
    if (v[peopleKey] && isJSONObjectList(v[peopleKey])) item.cast = people(*v[peopleKey], images);
    // Without an id there is nothing to address and the poster stays empty; a missing tag alone
    // does not prevent the address.
    if (!item.id.empty()) item.posterURL = images.make(item.id, "Primary", 700, tag);
    auto landscape = landscapeImageURL(o, images);
    // Copied out before the list is moved into landscapeArtworkURLs below.
    item.backdropURL = landscape.empty() ? std::string() : landscape.front();
    item.isFavorite = jsonBool(jsonValue(userData, "IsFavorite"));
    item.isPlayed = jsonBool(jsonValue(userData, "Played"));
    item.hasHDR = hdr;
    item.has4K = uhd;
    item.audioCodecs.assign(codecs.begin(), codecs.end());
    item.parentIndexNumber = jsonNumberInt64(v[parentIndexNumberKey]);
    item.landscapeArtworkURLs = std::move(landscape);
    // Both personal flags read false when "UserData" is missing; this tells that case from a
    // server that really answered "not played".
    item.personalStateKnown = v[userDataKey] != nullptr;
    // The catalog identity, canonical id, season numbers and a catalog poster ("CatalogPosterURL",
    // which replaces the server's poster as it stands).
    applyCatalogItemFields(item, o);
    // Read from the presented object, so a record rewritten for the catalog supplies its provider
    // ids too.
    item.providerIDs = providerIDs(o);
    if (v[catalogLabelKey] && v[catalogLabelKey]->is_string()) item.serverCatalogLabel = v[catalogLabelKey]->get<std::string>();
    std::vector<EmbyResourceVersion> versions;
    versions.reserve(sources.size());
    for (const JSON* entry : sources) {
        // Compares addresses, not contents: just the chosen source takes this branch, and only if
        // the item had no streams of its own. Otherwise the main source is read like the others,
        // because its streams may differ from the item's.
        if (streamsOfMainSource && entry == &source) {
            EmbyResourceVersion version;
            version.id = itemsTextValue(*entry, "Id");
            version.path = itemsTextValue(*entry, "Path");
            version.name = itemsTextValue(*entry, "Name");
            // A copy, because the same streams are still to be moved into versionStreams at the
            // end.
            version.streams = streams;
            if (const JSON* label = jsonValue(*entry, "label"); label && label->is_string()) version.label = label->get<std::string>();
            versions.push_back(std::move(version));
        } else {
            versions.push_back(EmbyResourceVersion::fromMediaSource(*entry));
        }
    }
    item.resourceVersions = std::move(versions);
    // The last use of the streams, so they can be moved; with none read, versionStreams keeps its
    // default.
    if (!streams.empty()) item.versionStreams = std::move(streams);
    return item;
}

}  // namespace varnu
