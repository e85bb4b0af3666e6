#pragma once
// The catalog presentation of Emby items: every item object the Emby client parses first passes
// applyCatalogPresentation(), which lets the catalog directory record inside the item (its
// "CatalogDirectory", or a confirmed identity) give the item the catalog's confirmed title,
// numbering, overview and poster where the rules allow; the parser then reads the item's catalog
// fields with applyCatalogItemFields(). Pure functions, no input or output, never failing: invalid
// input leaves the item unchanged. Any thread.
//
// Poster addresses written into items ("CatalogPosterURL") never carry the member's access token:
// items are stored on disk whole, so a poster of the Emby server is written without "api_key" and
// the token is added when the image is requested from the session's own server.
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace varnu {

// The deployment's artwork hosts (compared exactly as text) and the portal base URL that portal
// artwork paths are resolved against. A plain value.
struct CatalogPresentationSettings {
    platform::URL portalBaseURL;
    std::string catalogArtworkHost;                      // the community's artwork host
    std::string posterOutsideFilmDatabaseImageHost;      // the outside film database's image server
    std::string posterCommunityImageHost;                // the community site's own image server
    std::string posterOutsideFilmSiteImageDomainSuffix;  // ".<domain>" of the outside film site's image hosts

    // The app's settings: the portal base URL setting and the hosts built into the app.
    static const CatalogPresentationSettings& current();
};

// The item object rewritten by its catalog directory record. `session`: its server URL builds the
// address of an Emby poster (its token is never written, see above).
platform::JSON applyCatalogPresentation(platform::JSON item, const EmbySession& session);
platform::JSON applyCatalogPresentation(platform::JSON item, const EmbySession& session, const CatalogPresentationSettings& settings);

// What the item parser reads of the catalog from a rewritten item object: `catalogIdentity`,
// `catalogCanonicalID` ("series|" for kind "tv", else "movie|", then the work id),
// `catalogSeasonNumbers` (the record's "seasonNumbers" integers within 1 to 1899, none without
// such an array) and `posterURL` from "CatalogPosterURL" when that is text.
void applyCatalogItemFields(EmbyMediaItem& item, const platform::JSON& rewrittenObject);

// The record's season numbers kept within 1 to 1899, in order; none when `value` is not an array
// of integers.
std::optional<std::vector<std::int64_t>> catalogSeasonNumbers(const platform::JSON* value);

}  // namespace varnu
