/*
 * Answers the portal's catalog-sync requests from fields that a suite can change while the portal
 * is running. Each handler takes the mutex, logs what was asked and builds its reply from the
 * current fields, so a change made under lock() shows in the next answer. The summary gives only
 * ids and digests; full entries come from the pages, and work bodies from the directory's parts.
 */
#include "tests/support/catalog/FakeCatalogOffer.h"

namespace varnu::testing {

using platform::JSON;

void FakeCatalogOffer::serve(FakePortal& portal) {
    portal.onCatalogSync("summary", [this](const LoopbackRequest& request) { return summary(request); });
    portal.onCatalogSync("summary-page", [this](const LoopbackRequest& request) { return page(request); });
    portal.onCatalogSync("directory-manifest", [this](const LoopbackRequest& request) { return manifest(request); });
    portal.onCatalogSync("directory-chunk", [this](const LoopbackRequest& request) { return part(request); });
    // Chunk and delta requests share one handler, which tells them apart by the request's body and
    // not by the endpoint.
    portal.onCatalogSync("directory-delta", [this](const LoopbackRequest& request) { return part(request); });
}

JSON FakeCatalogOffer::entry(const std::string& id, const std::string& digest, const std::string& name,
                             const std::string& libraryID, const JSON& itemFields) {
    JSON item = {{"Id", id}, {"Name", name}, {"Type", "Movie"}};
    // Merged last, so itemFields can replace Id, Name or Type as well as add fields.
    item.update(itemFields);
    return {{"id", id}, {"digest", digest}, {"libraryID", libraryID}, {"workKey", "wk-" + digest}, {"item", item}};
}

LoopbackResponse FakeCatalogOffer::summary(const LoopbackRequest& request) {
    std::lock_guard guard(mutex_);
    const JSON body = JSON::parse(request.body);
    // Logged before the checks below, so requests that are refused or cut off are recorded too.
    summaryBodies.push_back(body);
    if (summaryStatus == 0) return FakePortal::hangUp();
    if (summaryStatus != 200) return FakePortal::failure(summaryStatus, refusal);
    if (!available || (offeredTo && !offeredTo(body))) return FakePortal::json(200, R"({"ok":true,"available":false})");
    // Counts offered summaries only, "notModified" ones included; refused requests leave it alone.
    // It advances under a fixedToken too, though the reply then shows the fixed one.
    ++tokens;
    JSON reply = {{"ok", true},
                  {"available", true},
                  {"serverKey", scope.serverKey},
                  {"rootIDs", scope.rootIDs},
                  {"summaryToken", fixedToken.empty() ? "tok-" + std::to_string(tokens) : fixedToken},
                  {"updating", updating}};
    if (body.value("version", "") == version) {
        reply["notModified"] = true;
    } else {
        reply.update(JSON{{"schemaVersion", 1}, {"version", version}, {"updatedAt", 100}, {"libraries", libraries}});
        JSON list = JSON::array();
        for (const auto& [id, entry] : entries) list.push_back({{"id", id}, {"digest", entry["digest"]}});
        reply["entries"] = std::move(list);
    }
    return FakePortal::json(200, reply.dump());
}

LoopbackResponse FakeCatalogOffer::page(const LoopbackRequest& request) {
    std::lock_guard guard(mutex_);
    const std::vector<std::string> ids = JSON::parse(request.body)["ids"].get<std::vector<std::string>>();
    pages.push_back(ids);
    JSON list = JSON::array();
    for (const auto& id : ids) {
        // Entries follow the order asked and unknown ids are skipped: asking for b, zz, a with no
        // zz on offer returns b, a.
        if (auto found = entries.find(id); found != entries.end()) list.push_back(found->second);
    }
    return FakePortal::json(200, JSON{{"ok", true}, {"version", version}, {"entries", list}}.dump());
}

LoopbackResponse FakeCatalogOffer::manifest(const LoopbackRequest& request) {
    std::lock_guard guard(mutex_);
    directoryBodies.push_back(JSON::parse(request.body));
    if (!directory) return FakePortal::failure(404, "没有目录");
    // A copy, so the added "ok" stays out of the fixture's manifest.
    JSON reply = directory->manifest;
    reply["ok"] = true;
    return FakePortal::json(200, reply.dump());
}

LoopbackResponse FakeCatalogOffer::part(const LoopbackRequest& request) {
    const JSON body = JSON::parse(request.body);
    std::optional<std::size_t> chunk;
    std::function<void(std::size_t)> wait;
    {
        std::lock_guard guard(mutex_);
        directoryBodies.push_back(body);
        if (body.contains("chunk") && directory) {
            const auto& chunks = directory->manifest["chunks"];
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                if (chunks[i]["id"] == body["chunk"]) chunk = i;
            }
        }
        // The hook is copied under the lock and called after the lock is released. It can
        // therefore block, or take lock() itself, without stalling the other endpoints or
        // deadlocking.
        wait = beforeChunk;
    }
    if (chunk && wait) wait(*chunk);
    std::lock_guard guard(mutex_);
    // Tested again because the directory may have been changed or cleared while the lock was free.
    // The index found earlier is applied to the directory present now.
    if (!directory) return FakePortal::failure(404, "没有目录");
    JSON reply;
    if (chunk) {
        reply = directory->chunks[*chunk];
    } else {
        std::vector<MobileDirectoryRecord> records;
        for (const auto& work : directory->works) {
            // Only the first id is looked at. An unknown id, or an unknown chunk sent without ids,
            // yields a chunk document with no records rather than an error.
            if (body.contains("ids") && !body["ids"].empty() && work.id == body["ids"][0])
                records.push_back(recordFor(work));
        }
        reply = chunkDocument(records);
    }
    reply["ok"] = true;
    // The directory's own version, which is set apart from the version the summary reports.
    reply["version"] = directory->version;
    return FakePortal::json(200, reply.dump());
}

}  // namespace varnu::testing
