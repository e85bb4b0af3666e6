#include "VarnuIOS/catalog/MobileHybridCatalogDelta.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "VarnuIOS/catalog/private/JSONSlices.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using platform::Data;
using platform::JSON;
using platform::Task;
using platform::UUID;

// The documents stay the bytes they arrived as: an entry is held as its slice of the summary or of
// the page it came in (those buffers are kept while the merge is pending), with its id and digest
// read out, so a merge of two 32 MiB documents holds about their size, not their parsed tree.
struct MobileHybridCatalogDelta::Pending {
    struct Held {
        std::string_view text;              // the entry object as it stands in its document
        std::optional<std::string> digest;  // its "digest" when that is a text
    };
    JSON header;                                    // the manifest's members but "entries"
    std::map<std::string, std::string> desired;     // id -> digest, in ascending id order
    std::unordered_map<std::string, Held> entries;  // id -> the entry held
    std::vector<std::shared_ptr<const Data>> buffers;
};

namespace {

std::string_view textOf(const Data& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The id and digest members of an entry object (texts only), and whether it has any member.
struct EntryKeys {
    std::optional<std::string> id;
    std::optional<std::string> digest;
    bool empty = true;
};
EntryKeys entryKeys(std::string_view entry) {
    EntryKeys keys;
    auto members = json_slices::objectMembers(entry);
    if (!members) return keys;
    keys.empty = members->empty();
    for (const auto& member : *members) {
        // A repeated key counts as its last value, as the reader takes it.
        if (member.key == "id") keys.id = json_slices::text(member.value);
        if (member.key == "digest") keys.digest = json_slices::text(member.value);
    }
    return keys;
}

// The members of a document that must be an object; `invalid` when it is another value.
std::vector<json_slices::Member> documentMembers(std::string_view text, const char* invalid) {
    json_slices::validate(text);
    auto members = json_slices::objectMembers(text);
    if (!members) throw ZeroRerid::message(invalid);
    return std::move(*members);
}

// The last member of that name, as the reader takes a repeated key.
const json_slices::Member* member(const std::vector<json_slices::Member>& members, std::string_view key) {
    const json_slices::Member* found = nullptr;
    for (const auto& m : members) {
        if (m.key == key) found = &m;
    }
    return found;
}

// The elements of a list whose elements are all objects; none otherwise.
std::optional<std::vector<std::string_view>> objectList(std::string_view value) {
    auto elements = json_slices::arrayElements(value);
    if (!elements) return std::nullopt;
    for (const auto& element : *elements) {
        if (!json_slices::isObject(element)) return std::nullopt;
    }
    return elements;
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
    auto currentBuffer = std::make_shared<const Data>(std::move(current));
    const auto currentMembers = documentMembers(textOf(*currentBuffer), "摘要清单无效");
    const auto manifestMembers = documentMembers(textOf(manifest), "摘要清单无效");
    const auto* manifestEntries = member(manifestMembers, "entries");
    std::optional<std::vector<std::string_view>> listed;
    if (manifestEntries) listed = objectList(manifestEntries->value);
    if (!listed) throw ZeroRerid::message("摘要清单无效");

    auto pending = std::make_unique<Pending>();
    for (const auto& entry : *listed) {
        const EntryKeys keys = entryKeys(entry);
        if (keys.empty || !keys.id || !keys.digest || !pending->desired.emplace(*keys.id, *keys.digest).second) {
            throw ZeroRerid::message("摘要清单重复或不完整");
        }
    }
    // The manifest's other members are small; they become the merged document's head.
    pending->header = JSON::object();
    for (const auto& m : manifestMembers) {
        if (m.key == "entries") continue;
        pending->header[m.key] = JSON::parse(m.value.begin(), m.value.end());
    }

    // The current entries by id; the later of a repeated id wins.
    if (const auto* found = member(currentMembers, "entries")) {
        if (auto held = objectList(found->value)) {
            pending->entries.reserve(held->size());
            for (const auto& entry : *held) {
                EntryKeys keys = entryKeys(entry);
                if (!keys.id) continue;
                pending->entries.insert_or_assign(std::move(*keys.id), Pending::Held{entry, std::move(keys.digest)});
            }
        }
    }
    pending->buffers.push_back(std::move(currentBuffer));

    MobileHybridDeltaPlan result;
    for (const auto& [id, digest] : pending->desired) {  // ascending order already
        auto held = pending->entries.find(id);
        if (held == pending->entries.end() || held->second.digest != digest) result.changedIDs.push_back(id);
    }
    pending_.emplace(result.id, std::move(pending));
    co_return result;
}

Task<void> MobileHybridCatalogDelta::accept(Data page, std::vector<std::string> ids, UUID plan) {
    co_await platform::resumeOn(executor_);
    auto found = pending_.find(plan);
    if (found == pending_.end()) throw ZeroRerid::message("摘要分块版本无效");
    Pending& merge = *found->second;
    auto buffer = std::make_shared<const Data>(std::move(page));
    const auto members = documentMembers(textOf(*buffer), "摘要分块版本无效");
    std::optional<std::string> pageVersion;
    if (const auto* version = member(members, "version")) pageVersion = json_slices::text(version->value);
    std::optional<std::string> manifestVersion;
    if (auto version = merge.header.find("version"); version != merge.header.end() && version->is_string()) {
        manifestVersion = version->get<std::string>();
    }
    if (pageVersion != manifestVersion) throw ZeroRerid::message("摘要分块版本无效");
    std::optional<std::vector<std::string_view>> entries;
    if (const auto* list = member(members, "entries")) entries = objectList(list->value);
    if (!entries) throw ZeroRerid::message("摘要分块版本无效");

    // Every entry is checked before any is stored, so a bad page stores nothing.
    const std::unordered_set<std::string> requested(ids.begin(), ids.end());
    std::unordered_set<std::string> seen;
    std::vector<std::pair<std::string, Pending::Held>> taken;
    for (const auto& entry : *entries) {
        EntryKeys keys = entryKeys(entry);
        if (keys.empty || !keys.id || !requested.contains(*keys.id) || !seen.insert(*keys.id).second) {
            throw ZeroRerid::message("摘要分块校验失败");
        }
        auto wanted = merge.desired.find(*keys.id);
        if (!keys.digest || wanted == merge.desired.end() || wanted->second != *keys.digest) {
            throw ZeroRerid::message("摘要分块校验失败");
        }
        taken.emplace_back(std::move(*keys.id), Pending::Held{entry, std::move(keys.digest)});
    }
    if (seen != requested) throw ZeroRerid::message("摘要分块不完整");
    for (auto& [id, held] : taken) merge.entries.insert_or_assign(std::move(id), held);
    merge.buffers.push_back(std::move(buffer));
}

Task<Data> MobileHybridCatalogDelta::merge(UUID plan) {
    co_await platform::resumeOn(executor_);
    auto found = pending_.find(plan);
    if (found == pending_.end()) throw ZeroRerid::message("摘要合并任务已结束");
    Pending& pending = *found->second;
    std::size_t size = 0;
    for (const auto& [id, digest] : pending.desired) {
        auto held = pending.entries.find(id);
        if (held == pending.entries.end() || held->second.digest != digest)
            throw ZeroRerid::message("摘要尚未获取完整");
        size += held->second.text.size() + 1;
    }

    JSON header = pending.header;
    for (const char* key : replyKeys) header.erase(key);
    const std::string head = platform::JSONEncoder().encodeToString(header);  // "{...}"
    // The entries are written as they arrived: their text is already the JSON of each entry.
    Data bytes;
    bytes.reserve(head.size() + size + 16);
    auto append = [&bytes](std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); };
    append(std::string_view(head).substr(0, head.size() - 1));
    append(head.size() > 2 ? ",\"entries\":[" : "\"entries\":[");
    bool first = true;
    for (const auto& [id, digest] : pending.desired) {
        if (!first) append(",");
        first = false;
        append(pending.entries.at(id).text);
    }
    append("]}");
    pending_.erase(found);
    co_return bytes;
}

Task<void> MobileHybridCatalogDelta::discard(UUID plan) {
    co_await platform::resumeOn(executor_);
    pending_.erase(plan);
}

}  // namespace varnu
