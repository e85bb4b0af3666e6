// What the member's own servers are asked beside sign-in and playback: the public server id, the
// addresses the server names as its own, the one listing request of every multi-server list, and
// the end of play sessions prepared and not played.
#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLRequest.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/private/EmbyRequests.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/MobileEmbyPage.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using namespace platform;

namespace {

// Asks one server at a time, the one in the session passed in, and limits every request to eight
// seconds. The three reading calls share one path: a GET through transfer, the reply through
// emby::readAnswer, then a look at the JSON's shape before anything is returned. A failed read
// reaches the caller as an exception, while releasePlaybackSession swallows its failures because
// it only cleans up.
constexpr double multiServerTimeout = 8;
constexpr const char* pageFields =
    "ProviderIds,ProductionYear,DateCreated,SeriesId,SeriesName,IndexNumber,ParentIndexNumber,UserData";

// Null covers both a value that is not an object and a missing key. A key whose value is JSON null
// still gives a pointer, so callers test the type as well. The pointer refers into the object and
// must not outlive it.
const JSON* member(const JSON& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Missing, non-string and empty text all come back as an empty string, so this suits only callers
// that need not tell them apart.
std::string textMember(const JSON& object, const char* key) {
    const JSON* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

Task<std::string> EmbyClient::publicServerID(EmbySession session) {
    co_await resumeOn(executor_);
    const std::string deviceID = embyDeviceID();
    // The device id goes into a header below, so an id unfit for one ends the call before a
    // request is built.
    if (!emby::isHeaderSafe(deviceID)) throw ZeroRerid::message(std::string(unusableSessionMessage));
    URL url = makeURL(session.serverURL, "System/Info/Public");
    URLRequest request(url, URLRequest::CachePolicy::useProtocolCachePolicy, multiServerTimeout);
    request.httpMethod = "GET";
    request.setValue("application/json", "Accept");
    request.setValue(userAgent, "User-Agent");
    // This request is built by hand, not by standardRequest: null is passed where a session would
    // go, and only the device id is supplied.
    request.setValue(embyAuthorizationHeader(nullptr, deviceID), "X-Emby-Authorization");
    auto reply = co_await transfer(std::move(request), EmbyURLSession::routePlayback);
    const JSON answer = emby::readAnswer(reply.first, reply.second);
    const JSON* id = member(answer, "Id");
    // An empty id is refused like a missing one, so a returned id is never empty.
    if (!id || !id->is_string() || id->get<std::string>().empty()) throw URLError(URLError::cannotParseResponse, url);
    co_return id->get<std::string>();
}

Task<std::vector<std::string>> EmbyClient::declaredServerAddresses(EmbySession session) {
    co_await resumeOn(executor_);
    URL url = makeURL(session.serverURL, "System/Info");
    auto reply = co_await transfer(standardRequest(session, url, "GET", multiServerTimeout),
                                   EmbyURLSession::routePlayback);
    const JSON answer = emby::readAnswer(reply.first, reply.second);
    // Single addresses come first, then the lists in the server's order. Duplicates stay: an
    // address given as LocalAddress and again in LocalAddresses appears twice. A server that names
    // none gives an empty vector, not an error.
    std::vector<std::string> addresses;
    for (const char* key : {"LocalAddress", "WanAddress"}) {
        std::string text = textMember(answer, key);
        if (!text.empty()) addresses.push_back(std::move(text));
    }
    for (const char* key : {"LocalAddresses", "RemoteAddresses"}) {
        const JSON* list = member(answer, key);
        if (!list || !list->is_array()) continue;
        for (const JSON& entry : *list) {
            if (entry.is_string() && !entry.get<std::string>().empty()) addresses.push_back(entry.get<std::string>());
        }
    }
    co_return addresses;
}

Task<MobileEmbyPage> EmbyClient::itemsPage(EmbySession session, std::optional<std::string> parentID,
                                           std::string searchTerm, std::int64_t startIndex, std::int64_t limit,
                                           bool favoritesOnly, bool episodesOnly, bool playedOnly) {
    co_await resumeOn(executor_);
    std::vector<URLQueryItem> query{
        {"Recursive", "true"},
        {"IncludeItemTypes", episodesOnly ? "Episode" : "Movie,Series,Video"},
        {"Fields", pageFields},
        {"SortBy", playedOnly           ? "DatePlayed"
                   : searchTerm.empty() ? "DateCreated"
                                        : "SortName"},
        {"SortOrder", searchTerm.empty() ? "Descending" : "Ascending"},
        {"EnableTotalRecordCount", "true"},
        {"EnableUserData", "true"},
        {"StartIndex", std::to_string(startIndex)},
        {"Limit", std::to_string(limit)},
    };
    if (parentID) query.push_back({"ParentId", *parentID});
    if (!searchTerm.empty()) query.push_back({"SearchTerm", searchTerm});
    if (favoritesOnly) query.push_back({"IsFavorite", "true"});
    if (playedOnly) query.push_back({"IsPlayed", "true"});
    URL url = urlWithQuery(makeURL(session.serverURL, "Users/" + emby::pathSegment(session.userID) + "/Items"), query);

    auto reply = co_await transfer(standardRequest(session, url, "GET", multiServerTimeout),
                                   EmbyURLSession::routePlayback);
    const JSON answer = emby::readAnswer(reply.first, reply.second);
    const JSON* entries = member(answer, "Items");
    if (!entries || !entries->is_array()) throw URLError(URLError::cannotParseResponse, url);
    // The whole list is checked before the first entry becomes an item, so one entry that is not
    // an object fails the page.
    for (const JSON& entry : *entries) {
        if (!entry.is_object()) throw URLError(URLError::cannotParseResponse, url);
    }

    MobileEmbyPage page;
    // Counts the server's entries, including those skipped below for an empty id, because
    // StartIndex is a position in the server's list.
    const std::int64_t count = static_cast<std::int64_t>(entries->size());
    if (const JSON* total = member(answer, "TotalRecordCount"); total && total->is_number()) {
        page.total = platform::readJSONInt64(*total);  // none past the 64-bit range
    }
    for (const JSON& entry : *entries) {
        std::string played;
        bool hasPlayedText = false;
        if (playedOnly) {
            const JSON* userData = member(entry, "UserData");
            // The date in UserData wins; DatePlayed on the entry itself is the fallback.
            const JSON* last = userData && userData->is_object() ? member(*userData, "LastPlayedDate") : nullptr;
            if (last && last->is_string()) {
                played = last->get<std::string>();
                hasPlayedText = true;
            } else if (const JSON* date = member(entry, "DatePlayed"); date && date->is_string()) {
                played = date->get<std::string>();
                hasPlayedText = true;
            }
        }
        EmbyMediaItem item = mediaItem(entry, session);
        if (item.id.empty()) continue;
        if (hasPlayedText) {
            const std::int64_t at = milliseconds(played);
            // A date that gives no positive time is left out of playedAt, while its item stays in
            // the page. The id is the key here, so this must run before the item is moved.
            if (at >= 1) page.playedAt[item.id] = at;
        }
        page.items.push_back(std::move(item));
    }
    const std::int64_t after = startIndex + count;
    // With a total, start 50 and 50 entries of 120 give next 100; start 100 and 20 entries reach
    // 120, so next stays unset. Without a total, only a full page suggests more. An empty page
    // never sets next, which keeps a caller from asking for the same position forever.
    if (count > 0 && ((page.total && after < *page.total) || (!page.total && count == limit))) page.next = after;
    co_return page;
}

Task<void> EmbyClient::releasePlaybackSession(EmbySession session, std::string playSessionID,
                                              std::string liveStreamID) {
    co_await resumeOn(executor_);
    // The two ids are handled apart, each in its own try, so a failed DELETE does not keep the
    // live stream from being closed. An empty id means there is nothing of that kind to end and
    // sends no request.
    if (!playSessionID.empty()) {
        try {
            URL url = urlWithQuery(makeURL(session.serverURL, "Videos/ActiveEncodings"),
                                   {{"DeviceId", session.deviceID}, {"PlaySessionId", playSessionID}});
            co_await send(standardRequest(session, url, "DELETE", multiServerTimeout), EmbyURLSession::routePlayback);
        } catch (...) {
            // The server may have ended the session itself; there is nothing else to do.
        }
    }
    if (!liveStreamID.empty()) {
        try {
            URL url = urlWithQuery(makeURL(session.serverURL, "LiveStreams/Close"), {{"LiveStreamId", liveStreamID}});
            co_await send(standardRequest(session, url, "POST", multiServerTimeout), EmbyURLSession::routePlayback);
        } catch (...) {
        }
    }
}

}  // namespace varnu
