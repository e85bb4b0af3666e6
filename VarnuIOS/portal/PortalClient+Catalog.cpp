// The catalog-sync calls: the catalog summary of the member's Emby server, summary pages, the
// detail of one item's work, and the unified detail of a work assembled from its items' details.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using namespace platform;

namespace {

constexpr std::string_view catalogSyncPath = "/api/portal/emby/catalog-sync";
// The CSRF token and its one repeat, the transport repeat (which applies only to bodies with a
// request key, so never here), and a 401 that keeps the session of a background sync.
constexpr PortalRequestFlags catalogSyncFlags{true, true, true, false};
constexpr std::size_t largestUnifiedItemCount = 64;
constexpr std::size_t unifiedBatchSize = 4;
constexpr std::size_t largestUnifiedDetailBytes = 8'388'608;

// Whether a directory part request may be sent again: the network was briefly away, or the portal
// was busy.
bool isTransientDirectoryFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const URLError& e) {
        const auto code = e.code();
        return code == URLError::timedOut || code == URLError::networkConnectionLost ||
               code == URLError::cannotConnectToHost || code == URLError::notConnectedToInternet;
    } catch (const PortalError& e) {
        return e.isServer() && (e.statusCode() == 429 || (e.statusCode() >= 500 && e.statusCode() <= 599));
    } catch (...) {
        return false;
    }
}

}  // namespace

Task<JSON> PortalClient::fetchDirectoryManifest(std::string summaryToken) {
    JSON body = {{"phase", "directory-manifest"}, {"summaryToken", std::move(summaryToken)}};
    co_return co_await send(catalogSyncPath, "POST", std::move(body), catalogSyncFlags);
}

Task<JSON> PortalClient::fetchDirectoryPart(std::string summaryToken, std::string version,
                                            std::optional<std::string> chunk, std::vector<std::string> ids) {
    JSON body = {{"phase", chunk ? "directory-chunk" : "directory-delta"},
                 {"summaryToken", summaryToken},
                 {"version", version}};
    if (chunk) {
        body["chunk"] = *chunk;
    } else {
        body["ids"] = ids;
    }
    for (int attempt = 0;; ++attempt) {
        checkCancellation();
        std::exception_ptr failure;
        try {
            co_return co_await send(catalogSyncPath, "POST", body, catalogSyncFlags);
        } catch (...) {
            failure = std::current_exception();
        }
        if (attempt == 2 || isCancelled() || !isTransientDirectoryFailure(failure)) std::rethrow_exception(failure);
        co_await sleepFor(*clock_, attempt == 0 ? std::chrono::seconds(1) : std::chrono::seconds(3));
    }
}

Task<Data> PortalClient::fetchCatalogSummary(EmbySession session, std::string version) {
    JSON body = {{"phase", "summary"},
                 {"serverUrl", session.serverURL},
                 {"userId", session.userID},
                 {"accessToken", session.accessToken},
                 {"version", version}};
    JSON reply = co_await send(catalogSyncPath, "POST", std::move(body), catalogSyncFlags);
    co_return JSONEncoder().encode(reply);
}

Task<Data> PortalClient::fetchCatalogSummaryPage(std::string summaryToken, std::vector<std::string> ids) {
    JSON body = {{"phase", "summary-page"}, {"summaryToken", summaryToken}, {"ids", ids}};
    JSON reply = co_await send(catalogSyncPath, "POST", std::move(body), catalogSyncFlags);
    co_return JSONEncoder().encode(reply);
}

Task<Data> PortalClient::fetchCatalogSummaryDetail(std::string summaryToken, std::string itemID, std::optional<std::string> contentVersion) {
    JSON body = {{"phase", "summary-detail"}, {"summaryToken", summaryToken}, {"itemId", itemID}, {"prepared", true}};
    if (contentVersion) body["contentVersion"] = *contentVersion;
    JSON reply = co_await send(catalogSyncPath, "POST", std::move(body), catalogSyncFlags);
    if (contentVersion && readJSONText(reply, "contentVersion") != *contentVersion) {
        throw ZeroRerid::message("作品资料版本已变化，请刷新后重试");
    }
    co_return JSONEncoder().encode(reply);
}

Task<Data> PortalClient::fetchUnifiedWorkDetail(std::string summaryToken, std::vector<std::string> itemIDs,
                                                std::map<std::string, std::string> contentVersions) {
    co_await resumeOn(executor_);
    if (itemIDs.empty() || itemIDs.size() > largestUnifiedItemCount) throw ZeroRerid::message("统一作品片源数量异常，正在回退直连");
    std::vector<Data> collected;
    std::size_t collectedBytes = 0;
    for (std::size_t start = 0; start < itemIDs.size(); start += unifiedBatchSize) {
        checkCancellation();
        std::vector<std::function<Task<Data>()>> batch;
        for (std::size_t i = start; i < std::min(itemIDs.size(), start + unifiedBatchSize); ++i) {
            std::optional<std::string> expected;
            if (auto found = contentVersions.find(itemIDs[i]); found != contentVersions.end()) expected = found->second;
            batch.push_back([this, summaryToken, id = itemIDs[i], expected]() { return fetchCatalogSummaryDetail(summaryToken, id, expected); });
        }
        std::vector<Data> replies = co_await collectAll<Data>(unifiedBatchSize, std::move(batch));
        for (auto& reply : replies) {
            collectedBytes += reply.size();
            collected.push_back(std::move(reply));
        }
        if (collectedBytes > largestUnifiedDetailBytes) throw ZeroRerid::message("作品详情超过手机缓存上限");
    }
    co_return mergeUnifiedWorkDetails(collected);
}

Data mergeUnifiedWorkDetails(const std::vector<Data>& details) {
    if (details.size() == 1) return details.front();
    JSON relatedItems = JSON::array();
    JSON seasons = JSON::array();
    JSON libraryNames = JSON::object();
    std::unordered_set<std::string> taken;
    for (const auto& detail : details) {
        auto parsed = parseJSON(detail);
        if (!parsed) throw CocoaError(CocoaError::propertyListReadCorrupt);
        const JSON& document = *parsed;
        if (!document.is_object()) throw ZeroRerid::message("统一作品详情不完整");
        auto schema = document.find("schemaVersion");
        auto items = document.find("relatedItems");
        const bool schemaOne = schema != document.end() && schema->is_number_integer() && schema->get<std::int64_t>() == 1;
        if (!schemaOne || items == document.end() || !items->is_array()) throw ZeroRerid::message("统一作品详情不完整");
        for (const auto& item : *items) {
            if (!item.is_object()) throw ZeroRerid::message("统一作品详情不完整");
        }
        for (const auto& item : *items) {
            auto id = readJSONText(item, "Id");
            if (!id) throw ZeroRerid::message("播放资源缺少真实编号");
            if (taken.insert(*id).second) relatedItems.push_back(item);
        }
        // "seasons" adds its objects and "libraryNames" its text names only when the whole value
        // has that shape; anything else counts as empty.
        if (auto found = document.find("seasons"); found != document.end() && found->is_array()) {
            if (std::all_of(found->begin(), found->end(), [](const JSON& season) { return season.is_object(); })) {
                for (const auto& season : *found) seasons.push_back(season);
            }
        }
        if (auto found = document.find("libraryNames"); found != document.end() && found->is_object()) {
            if (std::all_of(found->begin(), found->end(), [](const JSON& name) { return name.is_string(); })) {
                for (const auto& [id, name] : found->items()) libraryNames[id] = name;
            }
        }
    }
    JSON merged = {{"schemaVersion", 1}, {"relatedItems", std::move(relatedItems)}, {"seasons", std::move(seasons)},
                   {"libraryNames", std::move(libraryNames)}};
    return JSONEncoder().encode(merged);
}

}  // namespace varnu
