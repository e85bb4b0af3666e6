#pragma once
// MobileHybridCatalogDelta: brings a stored catalog summary up to date without downloading it whole.
// The portal's summary reply is a manifest (every entry by "id" and "digest"); plan() names the
// entries whose digest differs from the summary the device holds, accept() takes the full entries of
// those ids page by page (each checked against the manifest), and merge() assembles the new summary
// document: the manifest without its reply keys, with "entries" the full entry objects in ascending
// id order (unchanged entries exactly as stored). Digests are opaque texts, compared for equality.
//
// A serial-executor object: its operations never overlap; callers await them. Several merges may be
// pending at once, each under the id of its plan; nothing is persisted. One process-wide instance
// (shared()); tests make their own. Failures: ZeroRerid message with the texts below; JSON text
// that does not parse fails with CocoaError propertyListReadCorrupt.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/UUID.h"

namespace varnu {

// The plan of one merge: its id and the manifest ids to fetch, in ascending text order.
struct MobileHybridDeltaPlan {
    platform::UUID id;
    std::vector<std::string> changedIDs;
    bool operator==(const MobileHybridDeltaPlan&) const = default;
};

class MobileHybridCatalogDelta {
public:
    static MobileHybridCatalogDelta& shared();
    MobileHybridCatalogDelta();
    ~MobileHybridCatalogDelta();
    MobileHybridCatalogDelta(const MobileHybridCatalogDelta&) = delete;
    MobileHybridCatalogDelta& operator=(const MobileHybridCatalogDelta&) = delete;

    // Registers a pending merge of `manifest` over `current`. "摘要清单无效" when either is no JSON
    // object or the manifest has no list of objects as "entries"; "摘要清单重复或不完整" for a
    // manifest entry without text "id" and "digest" or repeating an id.
    platform::Task<MobileHybridDeltaPlan> plan(platform::Data current, platform::Data manifest);
    // Stores the entries of one page requested for `ids`; on failure the merge is unchanged.
    // "摘要分块版本无效" (no such merge, page no object, "version" not the manifest's, no list of
    // objects as "entries"), "摘要分块校验失败" (an entry without text id, not requested, repeated,
    // without text digest or with another digest than the manifest's), "摘要分块不完整" (a requested
    // id missing).
    platform::Task<void> accept(platform::Data page, std::vector<std::string> ids, platform::UUID plan);
    // The merged document (compact JSON); the merge ends. "摘要合并任务已结束" without such a merge;
    // "摘要尚未获取完整" while an entry is missing (the merge stays pending).
    platform::Task<platform::Data> merge(platform::UUID plan);
    // Forgets the merge if it is still pending. Never fails.
    platform::Task<void> discard(platform::UUID plan);

    std::size_t pendingCount() const { return pending_.size(); }  // tests, on a quiet object

private:
    struct Pending;
    std::map<platform::UUID, std::unique_ptr<Pending>> pending_;
    platform::SerialExecutor executor_;
};

}  // namespace varnu
