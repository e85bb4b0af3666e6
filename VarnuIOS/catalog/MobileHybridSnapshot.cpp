/*
 * Decodes a catalog summary into per-library item lists plus lookups by item id, and answers
 * questions about works from them. Decoding is strict for entries: one bad entry rejects the
 * document, so a snapshot is not returned half filled. The user's marks are merged in from
 * outside, and an item's work identity comes from the entry's confirmed identity or, with
 * precedence, from its directory. The later queries rely on this: workItems groups by the
 * canonical id and the work keys set while decoding, and workSetKey builds on contentVersions.
 */
#include "VarnuIOS/catalog/MobileHybridSnapshot.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/catalog/CatalogPresentation.h"
#include "VarnuIOS/catalog/emby/EmbyCatalogClient.h"
#include "VarnuIOS/model/catalog/CatalogHashing.h"
#include "VarnuIOS/model/catalog/CatalogJSON.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using platform::JSON;

namespace {

const char* const invalidSummary = "影视摘要格式无效";
const char* const incompleteEntry = "影视摘要条目不完整";

bool isTextArray(const JSON& value) {
    if (!value.is_array()) return false;
    return std::all_of(value.begin(), value.end(), [](const JSON& element) { return element.is_string(); });
}

bool isObjectArray(const JSON& value) {
    if (!value.is_array()) return false;
    return std::all_of(value.begin(), value.end(), [](const JSON& element) { return element.is_object(); });
}

// The confirmed identity of an entry, applied to the parsed item when it qualifies.
void applyConfirmedIdentity(EmbyMediaItem& item, const JSON& identity, const EmbyCatalogClient& client) {
    // A missing field compares unequal to the expected value, so an absent status or rules version
    // also leaves the item as it was.
    if (jsonText(identity, "status") != "confirmed" || jsonInteger(identity, "rulesVersion") != 1) return;
    auto canonical = jsonText(identity, "canonicalWorkID");
    auto kind = jsonText(identity, "kind");
    if (!canonical || canonical->empty() || !kind || (*kind != "tv" && *kind != "movie")) return;
    const std::string type = platform::lowercased(item.type);
    const bool movieLike = type == "movie" || type == "video";
    const bool episodeLike = client.hasEpisodeIdentity(item);
    // The declared kind must agree with the item. A video with episode identity is left alone for
    // "movie" but becomes "series|" plus the id for "tv"; a plain video is the reverse, gaining
    // "movie|" and ignoring "tv".
    if (*kind == "movie") {
        if (movieLike && episodeLike) return;
        item.catalogCanonicalID = "movie|" + *canonical;
    } else if (type == "series" || (movieLike && episodeLike)) {
        item.catalogCanonicalID = "series|" + *canonical;
    }
}

}  // namespace

MobileHybridSnapshot MobileHybridSnapshot::decode(const platform::Data& document, const EmbySession& session,
                                                  const std::unordered_map<std::string, MobileHybridUserFlags>& flags,
                                                  const EmbyCatalogClient& client) {
    // 1 to 3: the document.
    if (document.size() > largestDocumentBytes) throw ZeroRerid::message(invalidSummary);
    auto parsed = platform::parseJSON(document);
    if (!parsed || !parsed->is_object() || parsed->empty()) throw ZeroRerid::message(invalidSummary);
    const JSON& root = *parsed;
    auto serverKey = jsonText(root, "serverKey");
    auto version = jsonText(root, "version");
    const JSON* rootIDs = jsonArray(root, "rootIDs");
    const JSON* entries = jsonArray(root, "entries");
    if (jsonInteger(root, "schemaVersion") != 1 || !serverKey || !version || !rootIDs || !isTextArray(*rootIDs) || !entries ||
        !isObjectArray(*entries)) {
        throw ZeroRerid::message(invalidSummary);
    }
    // Checked before the reserves below, so the entry count that sizes them is bounded.
    if (entries->size() > largestEntryCount) throw ZeroRerid::message(invalidSummary);

    // 4: the libraries.
    std::vector<EmbyLibrary> allLibraries;
    if (const JSON* libraries = jsonArray(root, "libraries")) {
        for (const auto& library : *libraries) {
            auto id = jsonText(library, "id");
            auto name = jsonText(library, "name");
            // A library without id or name is skipped without error, but an entry that names it
            // then fails the library check below and with it the whole document.
            if (!id || !name) continue;
            allLibraries.push_back({*id, *name, jsonText(library, "collectionType").value_or("")});
        }
    }
    std::unordered_set<std::string> libraryIDs;
    // Playlists are included here, so their entries pass the library check; their lists are
    // dropped near the end.
    for (const auto& library : allLibraries) libraryIDs.insert(library.id);

    // 5, 6: the entries.
    MobileHybridSnapshot snapshot;
    std::unordered_set<std::string> seen;
    seen.reserve(entries->size());
    snapshot.seasons.reserve(entries->size());
    snapshot.workKeys.reserve(entries->size());
    std::map<std::string, std::vector<EmbyMediaItem>> lists;  // library id -> items, shared once whole
    for (const auto& entry : *entries) {
        auto id = jsonText(entry, "id");
        // The insert fails for an id seen before, so a repeated id rejects the document instead of
        // overwriting the first entry's lookups.
        if (!id || !seen.insert(*id).second) throw ZeroRerid::message(incompleteEntry);
        auto libraryID = jsonText(entry, "libraryID");
        if (!libraryID || !libraryIDs.contains(*libraryID)) throw ZeroRerid::message(incompleteEntry);
        auto workKey = jsonText(entry, "workKey");
        if (!workKey) throw ZeroRerid::message(incompleteEntry);
        const JSON* itemObject = jsonObject(entry, "item");
        if (!itemObject || jsonText(*itemObject, "Id") != *id) throw ZeroRerid::message(incompleteEntry);

        // A copy, because the parsed document is const and the members below are rewritten before
        // the client reads the item.
        JSON object = *itemObject;
        auto directory = entry.find("directory");
        if (directory != entry.end()) {
            object["CatalogDirectory"] = *directory;
        } else {
            // An item's own "CatalogDirectory" is not taken over: the member comes from the entry
            // or is absent.
            object.erase("CatalogDirectory");
        }
        // Marks inside the summary are discarded. An item shows those of `flags`, or has no
        // "UserData" at all when its id is not there.
        object.erase("UserData");
        if (!flags.empty()) {
            if (auto mark = flags.find(*id); mark != flags.end()) {
                object["UserData"] = {{"IsFavorite", mark->second.favorite}, {"Played", mark->second.played}};
            }
        }

        EmbyMediaItem item = client.mediaItem(object, session);

        if (const JSON* identity = jsonObject(entry, "identity")) applyConfirmedIdentity(item, *identity, client);

        const bool directoryIsObject = directory != entry.end() && directory->is_object();
        if (directoryIsObject && item.catalogIdentity) {
            // Runs after the confirmed identity and replaces it: a directory identity of kind "tv"
            // with work id "42" gives "series|42", any other kind "movie|42".
            item.catalogCanonicalID = (item.catalogIdentity->kind == "tv" ? "series|" : "movie|") + item.catalogIdentity->workID;
            item.catalogSeasonNumbers = catalogSeasonNumbers(jsonArray(*directory, "seasonNumbers"));
        } else {
            item.catalogSeasonNumbers = catalogSeasonNumbers(jsonArray(entry, "seasonNumbers"));
        }

        std::string library = *libraryID;
        if (directoryIsObject) {
            // The directory can move an item to another library, but just to one the document
            // lists; otherwise the entry's own library stands.
            if (auto display = jsonText(*directory, "displayLibraryID"); display && libraryIDs.contains(*display)) library = *display;
        }

        // Filled before the move below, which leaves `item` unusable.
        snapshot.seasons[*id] = item.catalogSeasonNumbers.value_or(std::vector<std::int64_t>{});
        snapshot.workKeys[*id] = item.catalogIdentity ? item.catalogIdentity->workID : *workKey;
        lists[library].push_back(std::move(item));
    }

    // 7 to 9.
    if (auto updated = root.find("updatedAt"); updated != root.end() && updated->is_number()) snapshot.updatedAt = updated->get<double>();
    std::unordered_set<std::string> playlists;
    for (const auto& library : allLibraries) {
        if (library.isPlaylist()) {
            playlists.insert(library.id);
        } else {
            snapshot.libraries.push_back(library);
        }
    }
    // Removes the playlists' item lists; `seasons` and `workKeys` still hold the ids of those
    // entries.
    for (const auto& id : playlists) lists.erase(id);
    snapshot.libraryItems = sharedItemLists(std::move(lists));

    snapshot.data = document;
    snapshot.serverKey = std::move(*serverKey);
    snapshot.version = std::move(*version);
    for (const auto& rootID : *rootIDs) snapshot.rootIDs.push_back(rootID.get<std::string>());
    return snapshot;
}

std::map<std::string, std::string> MobileHybridSnapshot::contentVersions(const std::vector<std::string>& ids) const {
    // The views point into `ids`, which outlives them here. Ids that are unknown or have no
    // content version are left out, so the result can be smaller than the request; workSetKey
    // depends on that.
    std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
    std::map<std::string, std::string> versions;
    for (const auto& [library, items] : libraryItems) {
        for (const auto& item : items) {
            if (!wanted.contains(item.id) || !item.catalogIdentity || !item.catalogIdentity->contentVersion) continue;
            versions.emplace(item.id, *item.catalogIdentity->contentVersion);
        }
    }
    return versions;
}

std::vector<std::string> MobileHybridSnapshot::workItems(const EmbyMediaItem& item) const {
    // Without a canonical id nothing can be grouped, so the item stands alone, and its id is
    // returned without a lookup in `workKeys`.
    if (!item.catalogCanonicalID) return {item.id};
    std::vector<const EmbyMediaItem*> sameWork;
    for (const auto& [library, items] : libraryItems) {
        for (const auto& candidate : items) {
            if (candidate.catalogCanonicalID == item.catalogCanonicalID) sameWork.push_back(&candidate);
        }
    }
    // Sorting by id makes the choice among items with the same work key independent of the library
    // they are in.
    std::stable_sort(sameWork.begin(), sameWork.end(), [](const auto* a, const auto* b) { return a->id < b->id; });

    std::vector<std::string> result;
    std::set<std::string> seenKeys;
    // Keeps one id per work key, the first one offered, and passes over ids this snapshot does not
    // know. The item goes first so that it represents its own key: if A and B have key k1 and C
    // has k2, asking for B gives B, C and asking for C gives C, A.
    auto consider = [&](const std::string& id) {
        auto key = workKeys.find(id);
        if (key == workKeys.end()) return;
        if (seenKeys.insert(key->second).second) result.push_back(id);
    };
    consider(item.id);
    for (const auto* candidate : sameWork) consider(candidate->id);
    return result;
}

std::string MobileHybridSnapshot::workSetKey(const std::vector<std::string>& ids) const {
    auto versions = contentVersions(ids);
    // One id without a content version falls back to the version of the whole summary, and so does
    // a repeated id, since the map holds it once. Past this line each id has its version, so at()
    // below cannot throw.
    if (versions.size() < ids.size()) return version;
    // Sorted so that the order of the request does not matter: "b" at version 2 and "a" at version
    // 1 are joined as "a:1|b:2" either way. A changed content version of one item changes the key.
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) joined += "|";
        joined += sorted[i] + ":" + versions.at(sorted[i]);
    }
    return "work-v1:" + platform::SHA256::hexDigest(joined);
}

}  // namespace varnu
