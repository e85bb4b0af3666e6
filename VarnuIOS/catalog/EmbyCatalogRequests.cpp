/*
 * Fetches from an Emby server what the hybrid catalog needs: the scope a user may see, item lists,
 * and the favourite and played flags. Requests pass through catalogRequest, whose reply
 * catalogReplyObject turns into a JSON object or a thrown error, so the callers handle only
 * successful replies. catalogUserFlags builds on catalogItems, which sets the query members that
 * make the server include user data; verifyCatalogScope sends its three requests side by side on
 * the route-probe session instead. Nothing is kept between calls.
 */
#include "VarnuIOS/catalog/EmbyCatalogRequests.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <exception>

#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/model/catalog/CatalogHashing.h"
#include "VarnuIOS/model/catalog/CatalogJSON.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

constexpr std::size_t flagBatchSize = 100;
constexpr std::int64_t flagPageSize = 1000;
constexpr double largestFlagTotal = 200'000;
const char* const incompleteFlags = "个人观影状态加载不完整";

// Session, path and query are taken by value so that the coroutine owns them across the
// suspension; `client` is a reference and must outlive the task.
Task<JSON> catalogRequest(EmbyCatalogClient& client, EmbySession session, std::string path, std::vector<platform::URLQueryItem> query,
                          EmbyCatalogURLSession urlSession) {
    EmbyCatalogReply reply = co_await client.sendCatalogRequest(std::move(session), std::move(path), std::move(query), urlSession);
    co_return catalogReplyObject(reply);
}

bool isNonEmptyArray(const JSON& policy, const char* key) {
    const JSON* value = jsonArray(policy, key);
    return value && !value->empty();
}

// Leans towards restricted: a missing or empty policy gives false, and EnableAllFolders must be
// present as a boolean true. A policy with nothing but that member is unrestricted; adding one
// blocked tag makes it restricted.
bool isUnrestricted(const JSON& user) {
    const JSON* found = jsonObject(user, "Policy");
    const JSON policy = found ? *found : JSON::object();
    for (const char* key : {"BlockedTags", "ExcludedTags", "BlockUnratedItems", "ExcludedSubFolders"}) {
        if (isNonEmptyArray(policy, key)) return false;
    }
    auto flag = [&](const char* key) -> std::optional<bool> {
        auto member = policy.find(key);
        if (member == policy.end() || !member->is_boolean()) return std::nullopt;
        return member->get<bool>();
    };
    if (policy.empty() || flag("EnableAllFolders") != true) return false;
    // Unlike EnableAllFolders, this member may be missing: only an explicit true restricts.
    if (flag("IsDisabled") == true) return false;
    auto rating = policy.find("MaxParentalRating");
    // A missing, null or zero rating sets no limit; any other number does.
    if (rating != policy.end() && rating->is_number() && rating->get<double>() != 0) return false;
    return true;
}

std::vector<JSON> itemsOf(const JSON& reply) {
    std::vector<JSON> items;
    if (const JSON* array = jsonArray(reply, "Items")) {
        for (const auto& item : *array) {
            if (item.is_object()) items.push_back(item);
        }
    }
    return items;
}

}  // namespace

// The status decides, not the body: a body that is not a JSON object becomes an empty object, so a
// 200 with such a body still succeeds with no members. Refused sign-ins are separated before the
// general failures and ignore the server's text. Otherwise a 500 with "Message" set to "x" throws
// "x", and without it a text naming the status.
JSON catalogReplyObject(const EmbyCatalogReply& reply) {
    if (!reply.statusCode) throw ZeroRerid::message("Emby 返回无法识别的响应");
    JSON object = JSON::object();
    if (auto parsed = platform::parseJSON(reply.body); parsed && parsed->is_object()) object = std::move(*parsed);
    const int status = *reply.statusCode;
    if (status == 401 || status == 403) throw ZeroRerid::authorization(status);
    if (status >= 200 && status <= 299) return object;
    auto message = jsonText(object, "Message");
    if (message && !message->empty()) throw ZeroRerid::message(*message);
    throw ZeroRerid::message("Emby 请求失败（" + std::to_string(status) + "）");
}

Task<MobileHybridScope> verifyCatalogScope(EmbyCatalogClient& client, EmbySession session) {
    struct Outcome {
        JSON value;
        std::exception_ptr error;
    };
    // Declared outside the group so that both arrays outlive its children. Each child writes only
    // its own slot, so the slots need no lock.
    std::array<Outcome, 3> outcomes;
    const std::array<std::string, 3> paths = {"Users/" + session.userID, "System/Info/Public", "Users/" + session.userID + "/Views"};

    // Each child keeps its outcome and gives back its position; the body reads an outcome only
    // after next() has handed it that position, and walks them in order, stopping at the first
    // failure (the group then cancels and awaits the children still running).
    co_await platform::withTaskGroup<std::size_t>(3, [&](platform::TaskGroup<std::size_t>& group) -> Task<void> {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            group.addTask([&, i]() -> Task<std::size_t> {
                try {
                    outcomes[i].value = co_await catalogRequest(client, session, paths[i], {}, EmbyCatalogURLSession::routeProbe);
                } catch (...) {
                    // Kept rather than thrown, so that the loop below chooses which failure is
                    // reported.
                    outcomes[i].error = std::current_exception();
                }
                co_return i;
            });
        }
        std::array<bool, 3> finished{};
        std::size_t next = 0;
        while (next < outcomes.size()) {
            auto position = co_await group.next();
            if (!position) break;
            finished[*position] = true;
            // Makes the reported error independent of arrival order. If position 2 fails first,
            // nothing is thrown until 0 and 1 have finished; if 0 then fails too, its error is the
            // one raised.
            while (next < outcomes.size() && finished[next]) {
                if (outcomes[next].error) std::rethrow_exception(outcomes[next].error);
                ++next;
            }
        }
    });

    const JSON& user = outcomes[0].value;
    const JSON& server = outcomes[1].value;
    auto userID = jsonText(user, "Id");
    auto serverID = jsonText(server, "Id");
    // The server must confirm the very user of the session; a reply without an "Id" compares
    // unequal and fails as well.
    if (userID != session.userID || !serverID || serverID->empty()) throw ZeroRerid::message("媒体服务器身份校验失败");

    MobileHybridScope scope;
    scope.unrestricted = isUnrestricted(user);
    // Taken from the id the server reports, not from its address, so one server reached by two
    // addresses has one key.
    scope.serverKey = platform::SHA256::hexDigest(*serverID);
    for (const auto& view : itemsOf(outcomes[2].value)) {
        if (auto id = jsonText(view, "Id")) scope.rootIDs.push_back(*id);
    }
    // Gives the same list for the same views, whatever order the server sent them in.
    std::sort(scope.rootIDs.begin(), scope.rootIDs.end());
    co_return scope;
}

Task<JSON> catalogItems(EmbyCatalogClient& client, EmbySession session, std::map<std::string, std::string> query) {
    // These four assignments replace whatever the caller passed under the same names.
    query["Fields"] = "UserData";
    query["EnableUserData"] = "true";
    query["EnableImages"] = "false";
    query["Recursive"] = "true";
    std::vector<platform::URLQueryItem> items;
    for (auto& [name, value] : query) items.push_back({name, value});
    // Built in its own statement because the next one moves `session` away.
    std::string path = "Users/" + session.userID + "/Items";
    co_return co_await catalogRequest(client, std::move(session), std::move(path), std::move(items), EmbyCatalogURLSession::main);
}

// Only a missing id gives none. Without "UserData", or with members that are not booleans, both
// flags are false, the same as for an item neither favoured nor played.
std::optional<std::pair<std::string, MobileHybridUserFlags>> catalogUserFlagEntry(const JSON& item) {
    auto id = jsonText(item, "Id");
    if (!id) return std::nullopt;
    const JSON* userData = jsonObject(item, "UserData");
    auto flag = [&](const char* key) {
        if (!userData) return false;
        auto member = userData->find(key);
        return member != userData->end() && member->is_boolean() && member->get<bool>();
    };
    return std::make_pair(*id, MobileHybridUserFlags{flag("IsFavorite"), flag("Played")});
}

// An `ids` without a value asks for the whole library page by page; an empty list sends no request
// and gives an empty map.
Task<std::unordered_map<std::string, MobileHybridUserFlags>> catalogUserFlags(EmbyCatalogClient& client, EmbySession session,
                                                                              std::optional<std::vector<std::string>> ids) {
    std::vector<JSON> gathered;
    if (ids) {
        // 250 ids make three requests, of 100, 100 and 50.
        for (std::size_t start = 0; start < ids->size(); start += flagBatchSize) {
            std::string joined;
            for (std::size_t i = start; i < std::min(ids->size(), start + flagBatchSize); ++i) {
                if (i > start) joined += ",";
                joined += (*ids)[i];
            }
            // The limit repeats flagBatchSize as text; the two must change together, or a larger
            // batch could come back cut short.
            std::map<std::string, std::string> query = {{"Ids", joined}, {"Limit", "100"}};
            JSON reply = co_await catalogItems(client, session, std::move(query));
            for (auto& item : itemsOf(reply)) gathered.push_back(std::move(item));
        }
    } else {
        std::int64_t offset = 0;
        while (true) {
            std::map<std::string, std::string> query = {{"IncludeItemTypes", "Movie,Series,Video"},
                                                        {"Limit", std::to_string(flagPageSize)},
                                                        {"StartIndex", std::to_string(offset)},
                                                        {"SortBy", "SortName"},
                                                        {"SortOrder", "Ascending"}};
            JSON reply = co_await catalogItems(client, session, std::move(query));
            std::vector<JSON> page = itemsOf(reply);
            // Stands in when the reply has no numeric total.
            double total = static_cast<double>(page.size());
            if (auto count = reply.find("TotalRecordCount"); count != reply.end() && count->is_number()) total = count->get<double>();
            // Exactly 200,000 still passes. Beyond that the call fails as a whole instead of
            // returning part of the flags.
            if (total > largestFlagTotal) throw ZeroRerid::message(incompleteFlags);
            // An empty page before the total is reached would leave `offset` unchanged and repeat
            // the same request forever.
            if (page.empty() && static_cast<double>(offset) < total) throw ZeroRerid::message(incompleteFlags);
            offset += static_cast<std::int64_t>(page.size());
            for (auto& item : page) gathered.push_back(std::move(item));
            // Advances by what arrived, not by the page size: a total of 2,500 in full pages is
            // read at offsets 0, 1000 and 2000, and ends at 2,500.
            if (!(static_cast<double>(offset) < total)) break;
        }
    }
    std::unordered_map<std::string, MobileHybridUserFlags> flags;
    for (const auto& item : gathered) {
        // An id that appears twice, as when pages overlap, keeps the flags read last.
        if (auto entry = catalogUserFlagEntry(item)) flags[entry->first] = entry->second;
    }
    co_return flags;
}

}  // namespace varnu
