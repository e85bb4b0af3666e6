/*
 * Takes the session token out of image addresses and puts it back by cutting and joining the
 * address text, so the other parts keep their exact spelling. Both directions recognise a token
 * through the same item test, so adding one to an address that already has it changes nothing. The
 * record functions take their argument by value, rewrite its address fields and hand the copy
 * back.
 */
#include "VarnuIOS/model/emby/EmbyImageToken.h"

#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySeason.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/EmbyText.h"

namespace varnu {

namespace {

bool isTokenItem(std::string_view encodedItem) {
    // Only the part before "=" is decoded and compared, so the value plays no role; an item
    // without "=" is taken whole.
    auto items = platform::URLComponents::decodeQueryItems(encodedItem.substr(0, encodedItem.find('=')));
    return !items.empty() && text::lower(items.front().name) == "api_key";
}

bool hasTokenItem(std::string_view query) {
    for (auto item : text::split(query, '&')) {
        if (isTokenItem(item)) return true;
    }
    return false;
}

}  // namespace

std::string strippingAccessToken(std::string_view url) {
    std::size_t queryStart = url.find('?');
    if (queryStart == std::string_view::npos) return std::string(url);
    std::size_t fragmentStart = url.find('#', queryStart);
    std::string_view query = url.substr(queryStart + 1, (fragmentStart == std::string_view::npos ? url.size() : fragmentStart) - queryStart - 1);
    // Leaving early matters for an address that ends in a bare "?": the rebuild below would drop
    // it.
    if (!hasTokenItem(query)) return std::string(url);
    std::string kept;
    for (auto item : text::split(query, '&')) {
        if (isTokenItem(item)) continue;
        if (!kept.empty()) kept += '&';
        kept += item;
    }
    // "/i?a=1&api_key=T&b=2#f" becomes "/i?a=1&b=2#f"; with the token as the sole item,
    // "/i?api_key=T#f" becomes "/i#f".
    std::string out(url.substr(0, queryStart));
    if (!kept.empty()) out += "?" + kept;
    if (fragmentStart != std::string_view::npos) out += url.substr(fragmentStart);
    return out;
}

std::string addingAccessToken(std::string_view url, const EmbySession& session) {
    if (url.empty() || session.accessToken.empty()) return std::string(url);
    auto parsed = platform::URL::parse(url);
    auto server = platform::URL::parse(session.serverURL);
    // This must precede the append, or an image on another host would be requested with the
    // session's token.
    if (!parsed || !server || !parsed->isSameOrigin(*server)) return std::string(url);
    const auto& query = parsed->query();
    if (query && hasTokenItem(*query)) return std::string(url);
    std::string item = "api_key=" + platform::URLComponents::encodeQueryItemValue(session.accessToken);
    std::string text(url);
    // The item has to go in front of "#", because a fragment is not sent to the server.
    std::size_t fragmentStart = text.find('#');
    std::string fragment = fragmentStart == std::string::npos ? std::string() : text.substr(fragmentStart);
    std::string head = fragmentStart == std::string::npos ? text : text.substr(0, fragmentStart);
    // No query needs a "?", an address ending in "?" needs no separator, and a filled query needs
    // "&".
    if (!query) head += "?" + item;
    else if (query->empty()) head += item;
    else head += "&" + item;
    return head + fragment;
}

EmbyMediaItem strippingAccessTokens(EmbyMediaItem item) {
    item.posterURL = strippingAccessToken(item.posterURL);
    item.backdropURL = strippingAccessToken(item.backdropURL);
    for (auto& person : item.cast) person.imageURL = strippingAccessToken(person.imageURL);
    if (item.landscapeArtworkURLs) {
        for (auto& url : *item.landscapeArtworkURLs) url = strippingAccessToken(url);
    }
    return item;
}

EmbyMediaItem addingAccessTokens(EmbyMediaItem item, const EmbySession& session) {
    item.posterURL = addingAccessToken(item.posterURL, session);
    item.backdropURL = addingAccessToken(item.backdropURL, session);
    for (auto& person : item.cast) person.imageURL = addingAccessToken(person.imageURL, session);
    // An absent list stays absent here instead of turning into an empty one.
    if (item.landscapeArtworkURLs) {
        for (auto& url : *item.landscapeArtworkURLs) url = addingAccessToken(url, session);
    }
    return item;
}

EmbySeason addingAccessTokens(EmbySeason season, const EmbySession& session) {
    season.posterURL = addingAccessToken(season.posterURL, session);
    for (auto& episode : season.episodes) episode = addingAccessTokens(std::move(episode), session);
    return season;
}

}  // namespace varnu
