// The resume synchronisation with the portal: unfinished checkpoints are queued per member and
// account, and a sync posts the newest of them to "/api/portal/emby-resume", reads back the
// portal's records of the account and drops the queued entries they cover.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

// Applied after the newest-first sort, so with 60 queued checkpoints the 10 oldest are left out of
// the request but stay in the stored queue.
constexpr std::size_t sentEntriesLimit = 50;

// Slashes at either end of the server address are dropped before hashing, so an account keeps one
// scope with or without a trailing slash. The result is the 64 hex digits that syncResumeToCloud
// cuts back out of the key.
std::string accountScope(const EmbySession& forSession) {
    std::string_view server = forSession.serverURL;
    while (!server.empty() && server.front() == '/') server.remove_prefix(1);
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    return platform::SHA256::hexDigest(std::string(server) + "|" + forSession.userID);
}

std::vector<JSON> queueElements(platform::UserDefaults& defaults, const std::string& key) {
    auto array = defaults.arrayForKey(key);
    if (!array) return {};
    std::vector<JSON> elements;
    for (const auto& element : *array) {
        // One element that is not an object voids the whole list; the next write under the key
        // then replaces it.
        if (!element.is_object()) return {};
        elements.push_back(element);
    }
    return elements;
}

std::optional<std::int64_t> integerMember(const JSON& object, const char* name) {
    auto it = object.find(name);
    // Strict on type: a stored 5.0 or "5" counts as missing, just as an absent member does.
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

}  // namespace

// Whether the address is one of the community's servers (the only ones the portal keeps).
static bool isCommunityServer(const EmbyClient& client, const EmbySession& forSession) {
    try {
        (void)client.normalizeEmbyServerURL(forSession.serverURL);
        return true;
    } catch (...) {
        return false;
    }
}

// The digest has to stay last, because syncResumeToCloud takes the final 64 characters as the
// scope. The owner in front keeps two portal members who share one Emby account in separate
// queues.
std::string EmbyModel::pendingCloudResumeKey(const EmbySession& forSession, std::int64_t owner) {
    return "varnu.emby.resume.pending." + std::to_string(owner) + "." + accountScope(forSession);
}

void EmbyModel::queueCloudResume(const EmbyHistoryEntry& entry, const EmbySession& forSession) {
    if (portalUID <= 0 || !isCommunityServer(*client_, forSession)) return;
    const auto& id = entry.item.id;
    if (id.empty() || id.size() > 128) return;
    static const std::set<std::string> containers{"series", "season",     "folder",     "collectionfolder",
                                                  "boxset", "musicalbum", "musicartist"};
    if (containers.contains(platform::lowercased(entry.item.type))) return;
    const auto key = pendingCloudResumeKey(forSession, portalUID);
    auto elements = queueElements(*defaults_, key);
    // Removing the earlier entry first keeps one checkpoint per id: queueing an item at 1000 ms
    // and again at 5000 ms leaves only the 5000 ms entry, at the end of the list.
    std::erase_if(elements, [&](const JSON& e) { return e.contains("id") && e["id"] == id; });
    elements.push_back(JSON{{"id", id}, {"position", entry.positionMilliseconds}, {"playedAt", entry.lastPlayedAt}});
    defaults_->setArray(key, JSON(elements));
}

// Every early exit gives an empty map and leaves the queue as it was, so a failed sync can be
// repeated. An empty map therefore does not tell the caller whether the request failed or the
// portal held nothing.
Task<std::map<std::string, EmbyModel::CloudResumeDate>> EmbyModel::syncResumeToCloud(EmbySession forSession) {
    auto self = shared_from_this();
    const std::int64_t owner = portalUID;
    if (owner <= 0 || !portalClient_) co_return std::map<std::string, CloudResumeDate>{};
    if (*session != std::optional<EmbySession>(forSession) || !isCommunityServer(*client_, forSession))
        co_return std::map<std::string, CloudResumeDate>{};
    const auto key = pendingCloudResumeKey(forSession, owner);
    const auto scope = key.substr(key.size() - 64);

    auto queued = queueElements(*defaults_, key);
    // Entries without an integer playedAt count as 0 and sink towards the end, where the limit
    // cuts. An empty queue is still posted, as the answer also brings the portal's records.
    std::stable_sort(queued.begin(), queued.end(), [](const JSON& a, const JSON& b) {
        return integerMember(a, "playedAt").value_or(0) > integerMember(b, "playedAt").value_or(0);
    });
    if (queued.size() > sentEntriesLimit) queued.resize(sentEntriesLimit);
    JSON body{{"owner", owner}, {"scope", scope}, {"entries", JSON(queued)}};

    auto url = portalClient_->baseURL().resolving("/api/portal/emby-resume");
    if (!url) co_return std::map<std::string, CloudResumeDate>{};
    PortalClient::RequestFlags flags;
    flags.clearsSessionOn401 = false;
    JSON answer;
    try {
        answer = co_await portalClient_->request(*url, "POST", body, flags);
    } catch (...) {
        co_return std::map<std::string, CloudResumeDate>{};
    }
    // The member or the session may have changed during the wait, while the key and the answer
    // belong to the ones noted at the start.
    if (platform::isCancelled() || portalUID != owner || *session != std::optional<EmbySession>(forSession))
        co_return std::map<std::string, CloudResumeDate>{};
    auto entries = answer.is_object() ? answer.find("entries") : answer.end();
    if (!answer.is_object() || entries == answer.end() || !entries->is_array())
        co_return std::map<std::string, CloudResumeDate>{};
    std::map<std::string, CloudResumeDate> result;
    for (const auto& element : *entries) {
        if (!element.is_object() || !element.contains("id") || !element["id"].is_string()) continue;
        auto position = integerMember(element, "position");
        auto playedAt = integerMember(element, "playedAt");
        if (!position || !playedAt || *playedAt <= 0) continue;
        result[element["id"].get<std::string>()] = CloudResumeDate{*position, *playedAt};
    }
    // Entries queued while the request ran are read again; only what the answer covers goes.
    std::vector<JSON> kept;
    for (const auto& element : queueElements(*defaults_, key)) {
        if (!element.contains("id") || !element["id"].is_string()) continue;
        auto playedAt = integerMember(element, "playedAt");
        if (!playedAt) continue;
        auto held = result.find(element["id"].get<std::string>());
        // With 2000 queued, an answer of 1500 keeps the entry for the next sync, while 2000 or
        // later drops it. An id the answer lacks stays as long as its playedAt is positive.
        if (held != result.end() ? held->second.playedAt < *playedAt : *playedAt > 0) kept.push_back(element);
    }
    defaults_->setArray(key, JSON(kept));
    co_return result;
}

}  // namespace varnu
