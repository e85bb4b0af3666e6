// What the watch tab's background work asks of the server: the change probe of a library (its
// item count and the 16 newest items, condensed into one signature text) and the episodes added
// most recently (the Home page's episode updates).
#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/URLRequest.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/private/EmbyRequests.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/EmbyText.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using namespace platform;

namespace {

constexpr double watchRequestTimeout = 8;
constexpr std::size_t episodeUpdateLimit = 96;

std::string textOrEmpty(const JSON& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Task<std::string> EmbyClient::librarySignature(EmbySession session, std::string parentID) {
    co_await resumeOn(executor_);
    // Sorted by name, as the server's cache keys expect them.
    URL url = urlWithQuery(makeURL(session.serverURL, "Users/" + emby::pathSegment(session.userID) + "/Items"),
                           {{"EnableImages", "false"},
                            {"EnableTotalRecordCount", "true"},
                            {"EnableUserData", "false"},
                            {"Fields", "DateCreated"},
                            {"IncludeItemTypes", "Movie,Series,Season,Episode,Video"},
                            {"Limit", "16"},
                            {"ParentId", parentID},
                            {"Recursive", "true"},
                            {"SortBy", "DateCreated"},
                            {"SortOrder", "Descending"}});
    URLRequest request = standardRequest(session, url, "GET", watchRequestTimeout);
    auto reply = co_await transfer(std::move(request), EmbyURLSession::main);
    const JSON answer = emby::readAnswer(reply.first, reply.second);
    auto count = answer.find("TotalRecordCount");
    auto entries = answer.find("Items");
    const bool listed = entries != answer.end() && entries->is_array() &&
                        std::all_of(entries->begin(), entries->end(), [](const JSON& e) { return e.is_object(); });
    if (count == answer.end() || !count->is_number() || !listed) throw ZeroRerid::message("目录检查响应缺少数量或条目");
    // A count written as a fraction reads as its whole part; one past the 64-bit range keeps its own
    // text (cast, every such count read as one number, and a change between two went unseen).
    std::string signature;
    if (count->is_number_integer()) {
        signature = count->dump();
    } else if (const auto whole = platform::readJSONInt64(*count)) {
        signature = std::to_string(*whole);
    } else {
        signature = count->dump();
    }
    signature += "|";
    bool first = true;
    for (const JSON& entry : *entries) {
        if (!first) signature += "|";
        first = false;
        signature += textOrEmpty(entry, "Id") + ":" + textOrEmpty(entry, "DateCreated");
    }
    co_return signature;
}

Task<std::vector<EmbyMediaItem>> EmbyClient::episodeUpdates(EmbySession session) {
    co_await resumeOn(executor_);
    URL url = urlWithQuery(makeURL(session.serverURL, "Users/" + emby::pathSegment(session.userID) + "/Items"),
                           {{"Recursive", "true"},
                            {"IncludeItemTypes", "Episode"},
                            {"SortBy", "DateCreated"},
                            {"SortOrder", "Descending"},
                            {"Limit", "96"},
                            {"Fields", "DateCreated"},
                            {"EnableImages", "true"},
                            {"ImageTypeLimit", "1"},
                            {"EnableUserData", "false"},
                            {"EnableTotalRecordCount", "false"}});
    URLRequest request = standardRequest(session, url, "GET", watchRequestTimeout);
    auto reply = co_await transfer(std::move(request), EmbyURLSession::main);
    const JSON answer = emby::readAnswer(reply.first, reply.second);
    auto entries = answer.find("Items");
    const bool listed = entries != answer.end() && entries->is_array() &&
                        std::all_of(entries->begin(), entries->end(), [](const JSON& e) { return e.is_object(); });
    if (!listed) throw ZeroRerid::message("剧集更新响应缺少列表");
    std::vector<EmbyMediaItem> episodes;
    std::size_t examined = 0;
    for (const JSON& entry : *entries) {
        if (examined++ == episodeUpdateLimit) break;
        EmbyMediaItem item = mediaItem(entry, session);
        if (text::lower(item.type) == "episode") episodes.push_back(std::move(item));
    }
    co_return episodes;
}

}  // namespace varnu
