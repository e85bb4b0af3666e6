// Libraries, the paged item query, a library's items, search, one item, and seasons with their
// episodes.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "Platform/Foundation/TextCompare.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/URLRequest.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/private/EmbyRequests.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySeason.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/EmbyText.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {

using namespace platform;

namespace {

// The place in this list is the place on screen; libraries with other names come after these four.
constexpr std::array<std::string_view, 4> libraryOrder{"纯净国语剧", "纯净日韩剧", "纯净欧美剧", "纯净动漫"};
constexpr std::int64_t pageSize = 200;
// Bounds the paging even if the server's count is never reached: 100 pages of 200 make at most
// 20,000 items per query.
constexpr int maximumPages = 100;

// A name outside the list gets 4, one past the last place, so all such names tie and are ordered
// by the name comparison in libraries().
std::size_t orderPosition(const std::string& name) {
    std::string lowered = text::lower(name);
    for (std::size_t i = 0; i < libraryOrder.size(); ++i) {
        if (text::lower(libraryOrder[i]) == lowered) return i;
    }
    return libraryOrder.size();
}

// Keeps the first item of each id and the order of the rest.
std::vector<EmbyMediaItem> uniqueByID(std::vector<EmbyMediaItem> items) {
    std::unordered_set<std::string> seen;
    std::vector<EmbyMediaItem> out;
    out.reserve(items.size());
    for (auto& item : items) {
        // The insert copies the id before the item is moved, so the set never depends on a
        // moved-from string.
        if (seen.insert(item.id).second) out.push_back(std::move(item));
    }
    return out;
}

// Numbers compare as numbers, so episode 2 comes before episode 10; the name decides between equal
// numbers, and full ties keep the server's order.
void sortByNumberThenName(std::vector<EmbyMediaItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const EmbyMediaItem& a, const EmbyMediaItem& b) {
        if (a.indexNumber != b.indexNumber) return a.indexNumber < b.indexNumber;
        return a.name < b.name;
    });
}

// Only the item's type is lowered, so the types passed in must already be lower case.
bool hasType(const EmbyMediaItem& item, std::initializer_list<std::string_view> types) {
    std::string lowered = text::lower(item.type);
    return std::find(types.begin(), types.end(), lowered) != types.end();
}

}  // namespace

Task<std::vector<EmbyLibrary>> EmbyClient::libraries(EmbySession session) {
    co_await resumeOn(executor_);
    URL url = makeURL(session.serverURL, "Users/" + emby::pathSegment(session.userID) + "/Views");
    JSON answer = co_await send(standardRequest(session, url, "GET", emby::requestTimeout), EmbyURLSession::main);
    std::vector<EmbyLibrary> libraries;
    for (const JSON* entry : emby::items(answer)) {
        std::string id = jsonString(jsonValue(*entry, "Id"), "");
        // An entry without an id could not be queried later, so it is not listed.
        if (id.empty()) continue;
        libraries.push_back(EmbyLibrary{std::move(id), jsonString(jsonValue(*entry, "Name"), "媒体库"),
                                        jsonString(jsonValue(*entry, "CollectionType"), "")});
    }
    // Tested before the playlists are removed: no usable view at all is an error, while an account
    // with nothing but playlists gets an empty list.
    if (libraries.empty()) throw ZeroRerid::message("Emby 没有返回可见媒体库，请检查账号权限");
    std::erase_if(libraries, [](const EmbyLibrary& library) { return library.isPlaylist(); });
    // The fixed place goes first and the localized name comparison settles ties, so names outside
    // the list are sorted among themselves.
    std::stable_sort(libraries.begin(), libraries.end(), [](const EmbyLibrary& a, const EmbyLibrary& b) {
        std::size_t pa = orderPosition(a.name), pb = orderPosition(b.name);
        if (pa != pb) return pa < pb;
        return localizedCaseInsensitiveCompare(a.name, b.name) == ComparisonResult::orderedAscending;
    });
    co_return libraries;
}

// Reads one page. The arguments are references held across suspension, so the caller must keep
// them alive until the task is done, as fetchItems does by awaiting it at once. The counts come
// back through total and kept.
Task<std::vector<EmbyMediaItem>> EmbyClient::fetchPage(const EmbySession& session, const std::vector<URLQueryItem>& query,
                                                       std::optional<double> timeout, std::int64_t& total, std::size_t& kept) {
    URL url = urlWithQuery(makeURL(session.serverURL, "Users/" + emby::pathSegment(session.userID) + "/Items"), query);
    URLRequest request = standardRequest(session, url, "GET", timeout.value_or(emby::requestTimeout));
    // A given timeout does two things: it replaces the standard one and moves the transfer to the
    // playback-route session.
    auto reply = co_await transfer(std::move(request), timeout ? EmbyURLSession::routePlayback : EmbyURLSession::main);
    // An answer outside 200 to 299 goes to the shared answer reader first, so an error body is not
    // taken for a page of items.
    if (reply.second < 200 || reply.second > 299) emby::readAnswer(reply.first, reply.second);
    auto read = emby::readItemsAnswer<EmbyMediaItem>(reply.first, [&](const JSON& entry) -> std::optional<EmbyMediaItem> {
        EmbyMediaItem item = mediaItem(entry, session);
        // Items without an id are dropped here, which also keeps uniqueByID from merging unrelated
        // ones under an empty id.
        if (item.id.empty()) return std::nullopt;
        return item;
    });
    // Has to be read before the values are moved out by the return.
    kept = read.values.size();
    // The fallback of -1 marks a missing count, as 0 is a valid count for an empty result.
    total = jsonInt64(jsonValue(read.answer, "TotalRecordCount"), -1);
    // The explicit move is needed because values is a member of a local, which a return would
    // otherwise copy.
    co_return std::move(read.values);
}

// Gathers the pages of one query into a single list. An empty parent, search term or type list
// means that filter is not sent; an error on a later page ends the whole call, and the pages
// already read are lost.
Task<std::vector<EmbyMediaItem>> EmbyClient::fetchItems(EmbySession session, std::string parentID, std::string searchTerm,
                                                        std::string includeItemTypes, std::optional<bool> recursive, bool favoritesOnly,
                                                        std::optional<double> timeout) {
    co_await resumeOn(executor_);
    // Without an explicit choice, a search or a query with no parent goes through the whole tree,
    // while a parent alone lists its direct children.
    const bool isRecursive = recursive ? *recursive : (!searchTerm.empty() || parentID.empty());
    std::vector<EmbyMediaItem> result;
    std::int64_t start = 0;
    for (int page = 0; page < maximumPages; ++page) {
        std::vector<URLQueryItem> query{{"Recursive", isRecursive ? "true" : "false"},
                                        {"SortBy", "SortName"},
                                        {"SortOrder", "Ascending"},
                                        {"Fields", std::string(itemFields)},
                                        {"Limit", std::to_string(pageSize)},
                                        {"StartIndex", std::to_string(start)}};
        if (!parentID.empty()) query.push_back({"ParentId", parentID});
        if (!searchTerm.empty()) query.push_back({"SearchTerm", searchTerm});
        if (!includeItemTypes.empty()) query.push_back({"IncludeItemTypes", includeItemTypes});
        if (favoritesOnly) query.push_back({"IsFavorite", "true"});
        std::int64_t total = -1;
        std::size_t kept = 0;
        auto items = co_await fetchPage(session, query, timeout, total, kept);
        for (auto& item : items) result.push_back(std::move(item));
        if (total < 0) total = static_cast<std::int64_t>(result.size());
        // With a total of 450 the starts are 0, 200 and 400, and the third page ends the loop with
        // its 50 items. With a total of 400 the second page reaches the count, which saves asking
        // for an empty third.
        if (static_cast<std::int64_t>(kept) < pageSize || static_cast<std::int64_t>(result.size()) >= total) break;
        start += static_cast<std::int64_t>(kept);
    }
    // The library may change between two page requests and shift an item onto the next page, so
    // repeats are removed at the end.
    co_return uniqueByID(std::move(result));
}

// Looks at the direct children first and searches the whole tree only if there are folders or
// nothing to show, which keeps a flat library to one query.
Task<std::vector<EmbyMediaItem>> EmbyClient::items(EmbySession session, std::string libraryID) {
    co_await resumeOn(executor_);
    auto firstLook = co_await fetchItems(session, libraryID, "", "Movie,Series,Season,Episode,Video,BoxSet,Folder,CollectionFolder", false,
                                         false, std::nullopt);
    std::vector<EmbyMediaItem> kept;
    bool hasFolders = false;
    for (auto& item : firstLook) {
        // The folder test has to precede the move below, since it reads the item's type. Folders
        // are noted but not kept.
        if (hasType(item, {"folder", "collectionfolder"})) hasFolders = true;
        if (hasType(item, {"movie", "series", "video", "boxset"})) kept.push_back(std::move(item));
    }
    // Direct children that are only seasons or episodes also lead to the deep query, because they
    // leave the kept list empty.
    if (!hasFolders && !kept.empty()) co_return kept;
    auto deepLook = co_await fetchItems(session, libraryID, "", "Movie,Series,Video,BoxSet", true, false, std::nullopt);
    for (auto& item : deepLook) kept.push_back(std::move(item));
    // The deep query finds the direct children again; as they were added first, their places are
    // the ones that remain.
    co_return uniqueByID(std::move(kept));
}

Task<std::vector<EmbyMediaItem>> EmbyClient::search(EmbySession session, std::string query) {
    co_await resumeOn(executor_);
    // A blank query is answered without a request, because fetchItems would leave out the empty
    // term and list everything.
    if (text::trimmed(query).empty()) co_return std::vector<EmbyMediaItem>{};
    co_return co_await fetchItems(std::move(session), "", std::move(query), "Movie,Series,Video,BoxSet", true, false, std::nullopt);
}

// The answer is itself the item object and not a list; it is converted without checking that it
// carries an id.
Task<EmbyMediaItem> EmbyClient::item(EmbySession session, std::string id) {
    co_await resumeOn(executor_);
    URL url = urlWithQuery(makeURL(session.serverURL, "Users/" + emby::pathSegment(session.userID) + "/Items/" + emby::pathSegment(id)),
                           {{"Fields", std::string(itemFields)}});
    JSON answer = co_await send(standardRequest(session, url, "GET", emby::requestTimeout), EmbyURLSession::main);
    co_return mediaItem(answer, session);
}

// The requests run one after another: a series with 5 seasons takes at least 6, one for the season
// list and one per season. A failure in one of them fails the whole call, so no partial list is
// returned.
Task<std::vector<EmbySeason>> EmbyClient::seasons(EmbySession session, std::string seriesID) {
    co_await resumeOn(executor_);
    auto seasonItems = co_await fetchItems(session, seriesID, "", "Season", false, false, std::nullopt);
    sortByNumberThenName(seasonItems);
    std::vector<EmbySeason> seasons;
    seasons.reserve(seasonItems.size());
    for (auto& season : seasonItems) {
        auto episodes = co_await fetchItems(session, season.id, "", "Episode", false, false, std::nullopt);
        // The server is asked for name order, so the episodes are put into number order here, as
        // the seasons were above.
        sortByNumberThenName(episodes);
        EmbySeason entry;
        entry.id = season.id;
        entry.name = season.name;
        entry.indexNumber = season.indexNumber;
        entry.posterURL = season.posterURL;
        entry.episodes = std::move(episodes);
        // A season without episodes is still listed, with an empty episode list.
        seasons.push_back(std::move(entry));
    }
    co_return seasons;
}

}  // namespace varnu
