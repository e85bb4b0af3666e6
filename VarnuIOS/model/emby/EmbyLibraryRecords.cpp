// Stored forms of the library records and their small derived values.
#include <nlohmann/json.hpp>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyImageToken.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyLibraryPreferences.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyMediaSort.h"
#include "VarnuIOS/model/emby/EmbyRoute.h"
#include "VarnuIOS/model/emby/EmbySeason.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/private/StoredJSON.h"

namespace varnu {

using platform::JSON;

// --- EmbySession, EmbyRoute, EmbyLibrary, EmbyPerson ------------------------------------------

JSON EmbySession::toJSON() const {
    return JSON{{"serverURL", serverURL}, {"accessToken", accessToken}, {"userID", userID}, {"userName", userName}, {"deviceID", deviceID}};
}

std::optional<EmbySession> EmbySession::fromJSON(const JSON& o) {
    return stored::decode([&] {
        // The values are matched to the fields by position and all are text, so swapping two would
        // still compile and fill the wrong fields. The same holds for the other records built in
        // one expression below.
        return EmbySession{stored::text(o, "serverURL"), stored::text(o, "accessToken"), stored::text(o, "userID"),
                           stored::text(o, "userName"), stored::text(o, "deviceID")};
    });
}

JSON EmbyRoute::toJSON() const { return JSON{{"id", id}, {"name", name}, {"url", url}}; }

std::optional<EmbyRoute> EmbyRoute::fromJSON(const JSON& o) {
    return stored::decode([&] { return EmbyRoute{stored::text(o, "id"), stored::text(o, "name"), stored::text(o, "url")}; });
}

bool EmbyLibrary::isPlaylist() const {
    // The type is settled first, ignoring case, so "Playlists" returns at once. The name is a
    // second chance: a library of type "movies" named " 播放列表 " still counts.
    std::string type = platform::lowercased(collectionType);
    if (type == "playlists" || type == "playlist") return true;
    return platform::trimmingWhitespaceAndNewlines(name) == "播放列表";
}

JSON EmbyLibrary::toJSON() const { return JSON{{"id", id}, {"name", name}, {"collectionType", collectionType}}; }

std::optional<EmbyLibrary> EmbyLibrary::fromJSON(const JSON& o) {
    return stored::decode([&] { return EmbyLibrary{stored::text(o, "id"), stored::text(o, "name"), stored::text(o, "collectionType")}; });
}

// Writing and reading back does not restore the same imageURL when it held a token;
// addingAccessTokens has to run on the restored item before its pictures carry one again.
JSON EmbyPerson::toJSON() const {
    return JSON{{"id", id}, {"name", name}, {"role", role}, {"imageURL", strippingAccessToken(imageURL)}};
}

std::optional<EmbyPerson> EmbyPerson::fromJSON(const JSON& o) {
    return stored::decode([&] {
        return EmbyPerson{stored::text(o, "id"), stored::text(o, "name"), stored::text(o, "role"), stored::text(o, "imageURL")};
    });
}

// --- EmbyMediaItem ---------------------------------------------------------------------------

JSON EmbyMediaItem::toJSON() const {
    // Image addresses leave memory without the access token.
    JSON castList = stored::array(cast);
    // Starting from an explicit array keeps an item without codecs as []; a default JSON value
    // would stay null, while fromJSON expects a list under this key.
    JSON codecs = JSON::array();
    for (const auto& codec : audioCodecs) codecs.push_back(codec);
    // These keys are written whatever their value, even when empty or 0, because fromJSON reads
    // each of them as required.
    JSON o{{"id", id},
           {"name", name},
           {"type", type},
           {"year", year},
           {"overview", overview},
           {"runtimeTicks", runtimeTicks},
           {"videoType", videoType},
           {"container", container},
           {"sortName", sortName},
           {"premiereDate", premiereDate},
           {"dateCreated", dateCreated},
           {"indexNumber", indexNumber},
           {"seriesID", seriesID},
           {"seriesName", seriesName},
           {"cast", std::move(castList)},
           {"posterURL", strippingAccessToken(posterURL)},
           {"backdropURL", strippingAccessToken(backdropURL)},
           {"path", path},
           {"isFavorite", isFavorite},
           {"isPlayed", isPlayed},
           {"hasHDR", hasHDR},
           {"has4K", has4K},
           {"audioCodecs", std::move(codecs)}};
    // From here on a key is written only when the field is set, which keeps "unknown" apart from a
    // real zero or empty value: season 0 is stored as 0, a missing season number leaves no key.
    if (parentIndexNumber) o["parentIndexNumber"] = *parentIndexNumber;
    if (landscapeArtworkURLs) {
        JSON urls = JSON::array();
        for (const auto& url : *landscapeArtworkURLs) urls.push_back(strippingAccessToken(url));
        o["landscapeArtworkURLs"] = std::move(urls);
    }
    if (versionStreams) {
        o["versionStreams"] = stored::array(*versionStreams);
    }
    if (catalogIdentity) o["catalogIdentity"] = catalogIdentity->toJSON();
    if (personalStateKnown) o["personalStateKnown"] = *personalStateKnown;
    if (catalogCanonicalID) o["catalogCanonicalID"] = *catalogCanonicalID;
    if (catalogSeasonNumbers) o["catalogSeasonNumbers"] = *catalogSeasonNumbers;
    if (providerIDs) o["providerIDs"] = *providerIDs;
    if (serverCatalogLabel) o["serverCatalogLabel"] = *serverCatalogLabel;
    if (resourceVersions) {
        o["resourceVersions"] = stored::array(*resourceVersions);
    }
    return o;
}

std::optional<EmbyMediaItem> EmbyMediaItem::fromJSON(const JSON& o) {
    // The key names must match toJSON letter for letter. A field added later belongs with the
    // stored::optional reads, since records saved before it have no such key and a required read
    // would reject them.
    return stored::decode([&] {
        EmbyMediaItem item;
        item.id = stored::text(o, "id");
        item.name = stored::text(o, "name");
        item.type = stored::text(o, "type");
        item.year = stored::integer(o, "year");
        item.overview = stored::text(o, "overview");
        item.runtimeTicks = stored::integer(o, "runtimeTicks");
        item.videoType = stored::text(o, "videoType");
        item.container = stored::text(o, "container");
        item.sortName = stored::text(o, "sortName");
        item.premiereDate = stored::text(o, "premiereDate");
        item.dateCreated = stored::text(o, "dateCreated");
        item.indexNumber = stored::integer(o, "indexNumber");
        item.seriesID = stored::text(o, "seriesID");
        item.seriesName = stored::text(o, "seriesName");
        item.cast = stored::list(stored::require(o, "cast"), stored::record<EmbyPerson>);
        item.posterURL = stored::text(o, "posterURL");
        item.backdropURL = stored::text(o, "backdropURL");
        item.path = stored::text(o, "path");
        item.isFavorite = stored::flag(o, "isFavorite");
        item.isPlayed = stored::flag(o, "isPlayed");
        item.hasHDR = stored::flag(o, "hasHDR");
        item.has4K = stored::flag(o, "has4K");
        item.audioCodecs = stored::textList(stored::require(o, "audioCodecs"));
        // The remaining fields may be missing. Each passes the reader for its value type, which is
        // used on the value found under the key.
        item.parentIndexNumber = stored::optional(o, "parentIndexNumber", stored::asInteger);
        item.landscapeArtworkURLs = stored::optional(o, "landscapeArtworkURLs", stored::textList);
        item.versionStreams = stored::optional(o, "versionStreams", [](const JSON& v) { return stored::list(v, stored::record<EmbyPlaybackStream>); });
        item.catalogIdentity = stored::optional(o, "catalogIdentity", stored::record<MobileDirectoryIdentity>);
        item.personalStateKnown = stored::optional(o, "personalStateKnown", stored::asFlag);
        item.catalogCanonicalID = stored::optional(o, "catalogCanonicalID", stored::asText);
        item.catalogSeasonNumbers = stored::optional(o, "catalogSeasonNumbers", [](const JSON& v) { return stored::list(v, stored::asInteger); });
        item.providerIDs = stored::optional(o, "providerIDs", stored::textMap);
        item.serverCatalogLabel = stored::optional(o, "serverCatalogLabel", stored::asText);
        item.resourceVersions =
            stored::optional(o, "resourceVersions", [](const JSON& v) { return stored::list(v, stored::record<EmbyResourceVersion>); });
        return item;
    });
}

// The constants put 600,000,000 ticks in a minute, so one tick is 100 nanoseconds. Divisions round
// down: 54,000,000,000 ticks are 90 minutes and read "1 小时 30 分".
std::string EmbyMediaItem::runtimeText() const {
    constexpr std::int64_t minute = 600'000'000;
    constexpr std::int64_t hour = 36'000'000'000;
    // Covers zero and negative lengths as well, so the divisions below see at least one whole
    // minute.
    if (runtimeTicks < minute) return {};
    std::int64_t minutes = runtimeTicks / minute;
    // The hour form starts at exactly 60 minutes, which reads "1 小时 0 分"; 59 minutes and some
    // seconds still read "59 分钟".
    if (runtimeTicks < hour) return std::to_string(minutes) + " 分钟";
    return std::to_string(minutes / 60) + " 小时 " + std::to_string(minutes % 60) + " 分";
}

// --- EmbySeason, EmbyHistoryEntry --------------------------------------------------------------

JSON EmbySeason::toJSON() const {
    JSON list = stored::array(episodes);
    // The season's poster is an address of its own, apart from those of its episodes, so it is
    // stripped here.
    JSON o{{"id", id}, {"name", name}, {"indexNumber", indexNumber}, {"posterURL", strippingAccessToken(posterURL)}, {"episodes", std::move(list)}};
    if (versionLabel) o["versionLabel"] = *versionLabel;
    return o;
}

std::optional<EmbySeason> EmbySeason::fromJSON(const JSON& o) {
    return stored::decode([&] {
        EmbySeason season;
        season.id = stored::text(o, "id");
        season.name = stored::text(o, "name");
        season.indexNumber = stored::integer(o, "indexNumber");
        season.posterURL = stored::text(o, "posterURL");
        season.episodes = stored::list(stored::require(o, "episodes"), stored::record<EmbyMediaItem>);
        season.versionLabel = stored::optional(o, "versionLabel", stored::asText);
        return season;
    });
}

// The nested item goes through its own toJSON, so its poster, backdrop and landscape addresses
// lose the token on the way into the history too.
JSON EmbyHistoryEntry::toJSON() const {
    JSON o{{"item", item.toJSON()},
           {"positionMilliseconds", positionMilliseconds},
           {"durationMilliseconds", durationMilliseconds},
           {"lastPlayedAt", lastPlayedAt}};
    // Three states survive storage: true, false and absent; writing false for an absent value
    // would lose the mark of an entry that came from resume data.
    if (recordedLocally) o["recordedLocally"] = *recordedLocally;
    return o;
}

std::optional<EmbyHistoryEntry> EmbyHistoryEntry::fromJSON(const JSON& o) {
    return stored::decode([&] {
        EmbyHistoryEntry entry;
        // The item is required because the entry takes its identity from it; an entry without one
        // could not be told from another.
        entry.item = stored::record<EmbyMediaItem>(stored::require(o, "item"));
        entry.positionMilliseconds = stored::integer(o, "positionMilliseconds");
        entry.durationMilliseconds = stored::integer(o, "durationMilliseconds");
        entry.lastPlayedAt = stored::integer(o, "lastPlayedAt");
        entry.recordedLocally = stored::optional(o, "recordedLocally", stored::asFlag);
        return entry;
    });
}

// --- EmbyLibraryPreferences, EmbyMediaSort ------------------------------------------------------

JSON EmbyLibraryPreferences::toJSON() const {
    // The set is written out in sorted order without duplicates, so equal sets give equal lists.
    // The order list is written as it stands, since its sequence is the information.
    JSON hiddenList = JSON::array();
    for (const auto& id : hidden) hiddenList.push_back(id);
    return JSON{{"order", order}, {"hidden", std::move(hiddenList)}};
}

std::optional<EmbyLibraryPreferences> EmbyLibraryPreferences::fromJSON(const JSON& o) {
    return stored::decode([&] {
        EmbyLibraryPreferences preferences;
        preferences.order = stored::textList(stored::require(o, "order"));
        auto hiddenList = stored::textList(stored::require(o, "hidden"));
        // Repeated ids in the stored list collapse here, whereas a repeat in "order" is kept.
        preferences.hidden = std::set<std::string>(hiddenList.begin(), hiddenList.end());
        return preferences;
    });
}

// Reading goes through three steps that can each come up empty: no data, data that is not JSON,
// and JSON of the wrong shape. All end in the same default layout, so a caller cannot tell a first
// start from unreadable data.
EmbyLibraryPreferences EmbyLibraryPreferences::load(platform::UserDefaults* defaults) {
    platform::UserDefaults& store = defaults ? *defaults : platform::UserDefaults::standard();
    auto data = store.dataForKey(defaultsKey);
    if (!data) return {};
    auto json = platform::parseJSON(*data);
    if (!json) return {};
    return fromJSON(*json).value_or(EmbyLibraryPreferences{});
}

// These texts are also what embyMediaSortFromRawValue compares with, so changing one makes the
// former text unknown to it.
std::string_view rawValue(EmbyMediaSort sort) {
    switch (sort) {
        case EmbyMediaSort::recent: return "recent";
        case EmbyMediaSort::name: return "name";
        case EmbyMediaSort::year: return "year";
    }
    // Reached only by a value outside the three enumerators. Leaving out a default case lets the
    // compiler warn when a new enumerator has no text.
    return "recent";
}

// Searches the enumerators through rawValue instead of keeping a second table, so the two
// directions cannot drift apart. An enumerator must be listed in allEmbyMediaSorts to be found,
// and the match is exact: "Name" gives none.
std::optional<EmbyMediaSort> embyMediaSortFromRawValue(std::string_view raw) {
    for (auto sort : allEmbyMediaSorts) {
        if (rawValue(sort) == raw) return sort;
    }
    return std::nullopt;
}

// Display text, kept apart from rawValue so that rewording it leaves the raw values, and the
// lookup by them, as they are.
std::string_view label(EmbyMediaSort sort) {
    switch (sort) {
        case EmbyMediaSort::recent: return "最近添加";
        case EmbyMediaSort::name: return "名称";
        case EmbyMediaSort::year: return "年份";
    }
    return "最近添加";
}

}  // namespace varnu
