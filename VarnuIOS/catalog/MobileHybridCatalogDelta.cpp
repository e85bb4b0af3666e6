#include "VarnuIOS/catalog/MobileHybridCatalogDelta.h"

#include <nlohmann/json.hpp>

#include <set>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using platform::Data;
using platform::JSON;
using platform::Task;
using platform::UUID;

struct MobileHybridCatalogDelta::Pending {
    JSON manifest;                                  // as parsed, its "entries" taken out
    std::map<std::string, std::string> desired;     // id -> digest, in ascending id order
    std::unordered_map<std::string, JSON> entries;  // id -> the entry object held
};

namespace {

// The parsed document; text that is not JSON fails as the reader's error.
JSON parsedDocument(const Data& bytes) {
    auto parsed = platform::parseJSON(bytes);
    if (!parsed) throw platform::CocoaError(platform::CocoaError::propertyListReadCorrupt);
    return std::move(*parsed);
}

const std::string* textMember(const JSON& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

bool isListOfObjects(const JSON& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_object()) return false;
    }
    return true;
}

// The reply keys of the summary phase that a stored summary never carries.
constexpr const char* replyKeys[] = {"ok", "available", "summaryToken", "updating", "notModified"};

}  // namespace

MobileHybridCatalogDelta& MobileHybridCatalogDelta::shared() {
    static auto* instance = new MobileHybridCatalogDelta();
    return *instance;
}

MobileHybridCatalogDelta::MobileHybridCatalogDelta() : executor_("MobileHybridCatalogDelta") {}
MobileHybridCatalogDelta::~MobileHybridCatalogDelta() = default;

Task<MobileHybridDeltaPlan> MobileHybridCatalogDelta::plan(Data current, Data manifest) {
    co_await platform::resumeOn(executor_);
    JSON currentDocument = parsedDocument(current);
    current = Data();
    if (!currentDocument.is_object()) throw ZeroRerid::message("摘要清单无效");
    JSON manifestDocument = parsedDocument(manifest);
    manifest = Data();
    if (!manifestDocument.is_object()) throw ZeroRerid::message("摘要清单无效");
    auto manifestEntries = manifestDocument.find("entries");
    if (manifestEntries == manifestDocument.end() || !isListOfObjects(*manifestEntries)) {
        throw ZeroRerid::message("摘要清单无效");
    }

    auto pending = std::make_unique<Pending>();
    for (const auto& entry : *manifestEntries) {
        const std::string* id = entry.empty() ? nullptr : textMember(entry, "id");
        const std::string* digest = entry.empty() ? nullptr : textMember(entry, "digest");
        if (!id || !digest || !pending->desired.emplace(*id, *digest).second) {
            throw ZeroRerid::message("摘要清单重复或不完整");
        }
    }
    manifestDocument.erase("entries");  // the merged document gets its own list

    // The current entries by id, moved out of the parsed summary; the later of a repeated id wins.
    if (auto found = currentDocument.find("entries"); found != currentDocument.end() && isListOfObjects(*found)) {
        pending->entries.reserve(found->size());
        for (auto& entry : *found) {
            const std::string* id = textMember(entry, "id");
            if (!id) continue;
            std::string key = *id;
            pending->entries.insert_or_assign(std::move(key), std::move(entry));
        }
    }
    currentDocument = JSON();

    MobileHybridDeltaPlan result;
    for (const auto& [id, digest] : pending->desired) {  // ascending order already
        auto held = pending->entries.find(id);
        const std::string* heldDigest = held == pending->entries.end() ? nullptr : textMember(held->second, "digest");
        if (!heldDigest || *heldDigest != digest) result.changedIDs.push_back(id);
    }
    pending->manifest = std::move(manifestDocument);
    pending_.emplace(result.id, std::move(pending));
    co_return result;
}

Task<void> MobileHybridCatalogDelta::accept(Data page, std::vector<std::string> ids, UUID plan) {
    co_await platform::resumeOn(executor_);
    auto found = pending_.find(plan);
    if (found == pending_.end()) throw ZeroRerid::message("摘要分块版本无效");
    Pending& merge = *found->second;
    JSON document = parsedDocument(page);
    page = Data();
    if (!document.is_object()) throw ZeroRerid::message("摘要分块版本无效");
    const std::string* pageVersion = textMember(document, "version");
    const std::string* manifestVersion = textMember(merge.manifest, "version");
    const bool versionsAgree = (!pageVersion && !manifestVersion) ||
                               (pageVersion && manifestVersion && *pageVersion == *manifestVersion);
    if (!versionsAgree) throw ZeroRerid::message("摘要分块版本无效");
    auto entries = document.find("entries");
    if (entries == document.end() || !isListOfObjects(*entries)) throw ZeroRerid::message("摘要分块版本无效");

    // Every entry is checked before any is stored, so a bad page stores nothing.
    const std::unordered_set<std::string> requested(ids.begin(), ids.end());
    std::unordered_set<std::string> seen;
    for (const auto& entry : *entries) {
        const std::string* id = entry.empty() ? nullptr : textMember(entry, "id");
        if (!id || !requested.contains(*id) || !seen.insert(*id).second) throw ZeroRerid::message("摘要分块校验失败");
        const std::string* digest = textMember(entry, "digest");
        auto wanted = merge.desired.find(*id);
        if (!digest || wanted == merge.desired.end() || wanted->second != *digest) {
            throw ZeroRerid::message("摘要分块校验失败");
        }
    }
    if (seen != requested) throw ZeroRerid::message("摘要分块不完整");
    for (auto& entry : *entries) {
        std::string id = *textMember(entry, "id");
        merge.entries.insert_or_assign(std::move(id), std::move(entry));
    }
}

Task<Data> MobileHybridCatalogDelta::merge(UUID plan) {
    co_await platform::resumeOn(executor_);
    auto found = pending_.find(plan);
    if (found == pending_.end()) throw ZeroRerid::message("摘要合并任务已结束");
    Pending& pending = *found->second;
    for (const auto& [id, digest] : pending.desired) {
        auto held = pending.entries.find(id);
        const std::string* heldDigest = held == pending.entries.end() ? nullptr : textMember(held->second, "digest");
        if (!heldDigest || *heldDigest != digest) throw ZeroRerid::message("摘要尚未获取完整");
    }

    JSON document = pending.manifest;
    for (const char* key : replyKeys) document.erase(key);
    // The entries move into the document for the write and back when it fails, so the merge costs
    // no second copy of them.
    JSON list = JSON::array();
    list.get_ref<JSON::array_t&>().reserve(pending.desired.size());
    for (const auto& [id, digest] : pending.desired) list.push_back(std::move(pending.entries.at(id)));
    document["entries"] = std::move(list);
    Data bytes;
    try {
        bytes = platform::JSONEncoder().encode(document);
    } catch (...) {
        auto& moved = document["entries"];
        std::size_t index = 0;
        for (const auto& [id, digest] : pending.desired) pending.entries.at(id) = std::move(moved[index++]);
        throw;
    }
    document = JSON();
    pending_.erase(found);
    co_return bytes;
}

Task<void> MobileHybridCatalogDelta::discard(UUID plan) {
    co_await platform::resumeOn(executor_);
    pending_.erase(plan);
}

}  // namespace varnu
