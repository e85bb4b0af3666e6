#pragma once
// MobileHybridSnapshot: the decoded catalog summary of one Emby server for the member: the
// summary's libraries and items (each run through the Emby item parser, so the catalog
// presentation applies to them as to items read from the server), every item's catalog season
// numbers and catalog work key. The sync flow decodes it from the portal's summary or from its
// stored copy and keeps it in the hybrid catalog state; `data` keeps the document as received so it
// can be stored again. A plain value; any thread.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "VarnuIOS/model/catalog/MobileHybridUserFlags.h"
#include "VarnuIOS/model/emby/EmbyItemList.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace varnu {

class EmbyCatalogClient;

struct MobileHybridSnapshot {
    static constexpr std::size_t largestDocumentBytes = 33'554'432;  // 32 MiB
    static constexpr std::size_t largestEntryCount = 100'000;

    platform::Data data;
    std::string serverKey;
    std::string version;
    double updatedAt = 0;
    std::vector<std::string> rootIDs;
    std::vector<EmbyLibrary> libraries;                                   // playlist libraries removed
    EmbyItemLists libraryItems;  // library id -> items in entry order (shared with the model)
    std::unordered_map<std::string, std::vector<std::int64_t>> seasons;    // item id -> catalog season numbers
    std::unordered_map<std::string, std::string> workKeys;                 // item id -> catalog work key

    bool operator==(const MobileHybridSnapshot&) const = default;

    // Decodes a summary document. `flags`: the member's favourite and played marks per item id
    // (may be empty); `client`: whose item parser converts every item object. Throws ZeroRerid
    // message "影视摘要格式无效" for a document that is not a summary (over 32 MiB, not a non-empty
    // object, schema other than the integer 1, missing or mistyped "serverKey", "version",
    // "rootIDs" or "entries", more than 100,000 entries) and "影视摘要条目不完整" for an incomplete
    // entry; no partial snapshot. Synchronous; no input or output.
    static MobileHybridSnapshot decode(const platform::Data& document, const EmbySession& session,
                                       const std::unordered_map<std::string, MobileHybridUserFlags>& flags,
                                       const EmbyCatalogClient& client);

    // Item id -> content version of the item's directory identity, for the listed ids whose item
    // (in any library) has one. Ids without one are absent.
    std::map<std::string, std::string> contentVersions(const std::vector<std::string>& ids) const;

    // The ids that stand for the item's work, one per distinct work key: the item itself first,
    // then the snapshot's items of the same catalog canonical id in ascending id order. Just the
    // item's id when it has no canonical id; empty when the snapshot knows no work keys.
    std::vector<std::string> workItems(const EmbyMediaItem& item) const;

    // The version key of a set of items: "work-v1:" + SHA-256 of "id:contentVersion" pairs, sorted
    // by id and joined with "|"; the snapshot's `version` when some id has no content version or an
    // id repeats.
    std::string workSetKey(const std::vector<std::string>& ids) const;
};

}  // namespace varnu
