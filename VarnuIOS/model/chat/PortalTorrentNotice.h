#pragma once
// PortalTorrentNotice: a torrent pinned on the community site, as a chat message carries it under
// "torrent" (the least the chat needs of the notice records: the record, its tolerant reader, the
// own-site test and its coded form). A value record; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"

namespace varnu {

struct PortalTorrentNotice {
    std::string eventId;
    std::string site;
    std::int64_t torrentId = 0;
    std::int64_t pinnedLevel = 0;
    std::string title;
    std::string description;
    std::string category;
    std::string quality;
    std::string sizeText;
    std::string publishedText;
    std::string posterUrl;
    std::string detailUrl;
    std::string promotionText;
    std::string promotionType;
    std::int64_t promotionEndsAtMs = 0;
    std::int64_t promotionCheckedAtMs = 0;
    std::int64_t revision = 0;

    // From the value under a message's "torrent" key: an object with a positive "torrentId"
    // (a whole JSON number or a strict decimal text); texts cut to 4096 characters; none unless
    // the result passes isOwnSite().
    static std::optional<PortalTorrentNotice> fromPayload(const platform::JSON* value);

    // torrentId >= 1, site lower-cased is exactly "varnu", and the trimmed title is not empty.
    bool isOwnSite() const;

    // The torrent's page on the community site: `siteRoot` (the site's base URL, with or without
    // its trailing "/") + "details.php?id=<torrentId>&hit=1". The notice's own detailUrl is not used.
    platform::URL siteDetailURL(const platform::URL& siteRoot) const;
    // The card's promotion line at `nowSeconds` (seconds since 1970): the text found when no end is
    // known, "发现时的促销已到期，以站点为准" once it has passed, else "免费" (type "free") or "促销",
    // " · 剩余 ", the hours and minutes left (minutes rounded up) and "（以站点为准）".
    std::string promotionSummary(double nowSeconds) const;

    // Coded form: all 17 keys under the field names; decoding throws std::invalid_argument when
    // one is missing or of another kind.
    platform::JSON encoded() const;
    static PortalTorrentNotice decoded(const platform::JSON& object);

    bool operator==(const PortalTorrentNotice&) const = default;
};

}  // namespace varnu
