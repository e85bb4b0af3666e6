/*
 * Rewrites one Emby item object from its catalog directory record, then copies the catalog fields
 * of the result into an EmbyMediaItem. The rewriting runs in numbered steps whose order matters: a
 * confirmed identity may first become the record, the identity is read from the item after that,
 * and the poster steps judge by the type the earlier steps corrected. An early return hands back
 * the item with the changes made so far. applyCatalogItemFields expects the rewritten object,
 * since it reads the record and the poster address from it.
 */
#include "VarnuIOS/catalog/CatalogPresentation.h"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/model/catalog/CatalogHashing.h"
#include "VarnuIOS/model/catalog/CatalogJSON.h"
#include "VarnuIOS/model/catalog/MobileDirectoryIdentity.h"
#include "VarnuIOS/portal/PortalBaseURL.h"

namespace varnu {

using platform::JSON;
using platform::URL;
using platform::URLComponents;

namespace {

constexpr std::string_view artworkPathPrefix = "/api/portal/media-artwork/";

// "/api/portal/media-artwork/" followed by exactly 64 lower-case hexadecimal digits.
bool isPortalArtworkPath(std::string_view path) {
    if (!path.starts_with(artworkPathPrefix)) return false;
    std::string_view digest = path.substr(artworkPathPrefix.size());
    return digest.size() == 64 && isLowercaseHex(digest);
}

std::string lowercasedType(const JSON& item) { return platform::lowercased(jsonText(item, "Type").value_or("")); }

// Takes the result of an optional lookup directly, null meaning not preferred. Only a boolean true
// counts; the number 1 or the text "true" does not.
bool isPreferred(const JSON* artwork) {
    if (!artwork) return false;
    auto found = artwork->find("preferred");
    return found != artwork->end() && found->is_boolean() && found->get<bool>();
}

// Steps 10 to 12: the poster address an artwork object names, if it qualifies.
enum class Poster { set, remove, none };

// `handled` tells whether the artwork is a usable Emby reference, apart from whether a poster was
// written. Once true it ends the poster steps, even when the server address does not parse, so the
// artwork's "url" is not tried instead. Another source, a missing or empty item id or a missing
// tag leaves it false; an empty tag is accepted.
Poster embyPoster(JSON& item, const JSON& artwork, const EmbySession& session, bool& handled) {
    handled = false;
    if (jsonText(artwork, "source") != "emby") return Poster::none;
    auto itemID = jsonText(artwork, "itemID");
    auto tag = jsonText(artwork, "tag");
    // The id is put into the address path, where a slash would add segments and name something
    // else.
    if (!itemID || itemID->empty() || itemID->find('/') != std::string::npos || !tag) return Poster::none;
    handled = true;
    auto server = URL::parse(session.serverURL);
    if (!server || !server->scheme() || !server->host()) return Poster::none;  // stop without change
    // With item id "42" and tag "abc" the server's path gains "/Items/42/Images/Primary" and the
    // query becomes "maxHeight=700&tag=abc".
    URL address = server->appendingPathComponent("Items").appendingPathComponent(*itemID).appendingPathComponent("Images/Primary");
    URLComponents components(address);
    // No "api_key": the item is stored; the image loader adds the token for the session's server.
    components.setQueryItems(std::vector<platform::URLQueryItem>{{"maxHeight", "700"}, {"tag", *tag}});
    if (auto built = components.url()) {
        item["CatalogPosterURL"] = built->absoluteString();
        return Poster::set;
    }
    // A poster address the item already carried must not outlive a failed build.
    item.erase("CatalogPosterURL");
    return Poster::remove;
}

// Accepts an https address made of host and path alone: a user, password, written port, query or
// fragment rules it out before any host is compared. Each host rule is off while its setting is
// empty.
bool qualifiesAsAbsoluteArtwork(const std::string& text, const CatalogPresentationSettings& settings) {
    auto components = URLComponents::parse(text);
    if (!components || components->scheme() != std::optional<std::string>("https")) return false;
    if (components->percentEncodedUser() || components->percentEncodedPassword() || components->port() ||
        components->percentEncodedQuery() || components->percentEncodedFragment()) {
        return false;
    }
    auto host = components->host();
    if (!host || host->empty()) return false;
    const std::string path = components->percentEncodedPath();
    if (!settings.catalogArtworkHost.empty() && *host == settings.catalogArtworkHost && isPortalArtworkPath(path)) return true;
    if (!settings.posterOutsideFilmDatabaseImageHost.empty() && *host == settings.posterOutsideFilmDatabaseImageHost &&
        path.starts_with("/t/p/")) {
        return true;
    }
    if (!settings.posterCommunityImageHost.empty() && *host == settings.posterCommunityImageHost) return true;
    const auto& suffix = settings.posterOutsideFilmSiteImageDomainSuffix;
    // Every text ends with the empty text, so without the first test an empty suffix would admit
    // any host. The size test refuses a host that is only the suffix: ".img" admits "a.img" but
    // not ".img".
    return !suffix.empty() && host->size() > suffix.size() && host->ends_with(suffix);
}

}  // namespace

const CatalogPresentationSettings& CatalogPresentationSettings::current() {
    // Built once, on the first call; every later call returns the same object, so the settings
    // stay as they were read then.
    static const CatalogPresentationSettings settings{::varnu::portalBaseURL(), VARNU_CATALOG_ARTWORK_HOST, VARNU_POSTER_FILM_DATABASE_IMAGE_HOST,
                                                      VARNU_POSTER_COMMUNITY_IMAGE_HOST, VARNU_POSTER_FILM_SITE_IMAGE_DOMAIN_SUFFIX};
    return settings;
}

JSON applyCatalogPresentation(JSON item, const EmbySession& session) {
    return applyCatalogPresentation(std::move(item), session, CatalogPresentationSettings::current());
}

JSON applyCatalogPresentation(JSON item, const EmbySession& session, const CatalogPresentationSettings& settings) {
    if (!item.is_object()) return item;

    // 1. A confirmed identity stands in for a missing directory record.
    if (!item.contains("CatalogDirectory")) {
        // Only an absent key leads here: a "CatalogDirectory" of null counts as present and keeps
        // the confirmed identity out.
        const JSON* confirmed = jsonObject(item, "CatalogConfirmedIdentity");
        if (confirmed && jsonText(*confirmed, "status") == "confirmed") {
            if (auto canonical = jsonText(*confirmed, "canonicalWorkID")) {
                // The copy keeps the other members of the confirmed identity; the two writes below
                // replace any values it had under those keys.
                JSON directory = *confirmed;
                directory["schemaVersion"] = 1;
                directory["workID"] = *canonical;
                item["CatalogDirectory"] = std::move(directory);
            }
        }
    }

    // 2. Identity and record.
    auto identity = MobileDirectoryIdentity::fromItem(item);
    // A record added by step 1 stays in the returned item.
    if (!identity) return item;
    // A copy, so that what is read from the record below does not depend on `item`, which the
    // steps keep changing.
    const JSON directory = item["CatalogDirectory"];

    // 3. A shared directory renames the item.
    if (identity->authority == "shared-directory" && identity->readModelVersion && *identity->readModelVersion >= 1) {
        if (identity->kind == "movie") {
            item["Type"] = "Movie";
            for (const char* key : {"SeriesId", "SeriesName", "ParentIndexNumber", "IndexNumber"}) item.erase(key);
        }
        // Judged after the movie correction above: a movie work that arrived as "Episode" is
        // "Movie" by now and takes the title, while an episode of a series keeps its own name.
        if (lowercasedType(item) != "episode") item["Name"] = identity->title;
    }

    // 4. Presentation.
    const JSON* presentationObject = jsonObject(directory, "presentation");
    // Must live to the end of the function, because `poster` in step 8 points into it.
    const JSON presentation = presentationObject ? *presentationObject : JSON::object();

    // 5. A movie work never shows as a series.
    if (identity->kind == "movie" && lowercasedType(item) == "series") item["Type"] = "Movie";

    // 6. Overview.
    auto overview = jsonText(item, "Overview");
    if (!overview || overview->empty()) {
        auto found = presentation.find("overview");
        if (found != presentation.end()) {
            item["Overview"] = *found;
        } else {
            // With no overview in the record either, the key goes, so an empty or non-text value
            // does not stay behind.
            item.erase("Overview");
        }
    }

    // 7. Episode numbering.
    if (identity->kind == "tv") {
        auto season = jsonInteger(directory, "seasonNumber");
        auto episode = jsonInteger(directory, "episodeNumber");
        // Season 0 is valid, episode 0 is not. Both numbers are needed, or all three fields stay
        // as they are: season 2 with episode 5 writes 2 and 5, season 2 alone writes nothing.
        if (season && *season >= 0 && episode && *episode >= 1) {
            item["SeriesName"] = identity->title;
            item["ParentIndexNumber"] = *season;
            item["IndexNumber"] = *episode;
        }
    }

    // 8. Whether the catalog's artwork is used.
    const std::string type = lowercasedType(item);
    // A series work whose item is typed as a film or video: its own image does not keep the
    // catalog's artwork out.
    const bool movieLike = identity->kind == "tv" && (type == "movie" || type == "video");
    std::string primaryTag = jsonText(item, "PrimaryImageTag").value_or("");
    if (primaryTag.empty()) {
        if (const JSON* tags = jsonObject(item, "ImageTags")) primaryTag = jsonText(*tags, "Primary").value_or("");
    }
    const JSON* itemArtwork = jsonObject(item, "CatalogArtwork");
    const JSON* poster = jsonObject(presentation, "poster");
    // An item with a primary image of its own keeps it, unless it is movie-like or one of the two
    // artwork objects is marked preferred. For example, an episode with tag "abc" and no such mark
    // returns here.
    if (!(primaryTag.empty() || movieLike || isPreferred(poster) || isPreferred(itemArtwork))) return item;

    // 9. The artwork object.
    const JSON artwork = itemArtwork ? *itemArtwork : poster ? *poster : JSON();
    if (!artwork.is_object()) return item;

    // 10. An Emby image.
    bool handled = false;
    // The item is changed inside the call, so only `handled` matters here, not the returned value.
    embyPoster(item, artwork, session, handled);
    if (handled) return item;

    auto url = jsonText(artwork, "url");
    if (!url) return item;
    // 11. A portal artwork path.
    if (isPortalArtworkPath(*url)) {
        // Drops the leading slash, which isPortalArtworkPath has guaranteed, because the path is
        // appended as a component to the base URL's own path.
        URL address = settings.portalBaseURL.appendingPathComponent(url->substr(1));
        item["CatalogPosterURL"] = address.absoluteString();
        return item;
    }
    // 12. An absolute artwork address on a known image host.
    if (qualifiesAsAbsoluteArtwork(*url, settings)) item["CatalogPosterURL"] = *url;
    return item;
}

// Out-of-range numbers are skipped, but one element that is not an integer voids the whole list:
// [0, 2, 1900] gives [2], [1, "x"] gives none, and an empty array gives an empty list, not none.
std::optional<std::vector<std::int64_t>> catalogSeasonNumbers(const JSON* value) {
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::int64_t> numbers;
    for (const auto& element : *value) {
        auto number = jsonInteger(element);
        if (!number) return std::nullopt;
        if (*number >= 1 && *number <= 1899) numbers.push_back(*number);
    }
    return numbers;
}

// Identity, canonical id and season numbers are overwritten on every call, so nothing stays from
// earlier use of `item`; `posterURL` keeps its value when the object has no poster text.
void applyCatalogItemFields(EmbyMediaItem& item, const JSON& rewrittenObject) {
    item.catalogIdentity = MobileDirectoryIdentity::fromItem(rewrittenObject);
    item.catalogCanonicalID.reset();
    if (item.catalogIdentity) {
        item.catalogCanonicalID = (item.catalogIdentity->kind == "tv" ? "series|" : "movie|") + item.catalogIdentity->workID;
    }
    const JSON* directory = jsonObject(rewrittenObject, "CatalogDirectory");
    item.catalogSeasonNumbers = catalogSeasonNumbers(directory ? jsonArray(*directory, "seasonNumbers") : nullptr);
    if (auto poster = jsonText(rewrittenObject, "CatalogPosterURL")) item.posterURL = *poster;
}

}  // namespace varnu
