#include "tests/support/demo/DemoCatalog.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/SHA256.h"
#include "tests/support/catalog/DirectoryFixtures.h"

namespace varnu_demo_servers {

using nlohmann::json;
using varnu::testing::FakeCatalogOffer;
using varnu::testing::FakePortal;
using varnu::testing::FixtureWork;
using varnu::testing::LoopbackRequest;

namespace {

std::string text(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The item as the community's catalog carries it: shared by every member, so without one member's
// marks, and without what plays it (the app asks the server for that): the keys a work body may not
// hold dropped at every depth.
json shared(json value) {
    static const std::set<std::string> withheld = {"userdata", "accesstoken",   "api_key",
                                                   "apikey",   "authorization", "cookie",
                                                   "password", "playbackurl",   "directstreamurl"};
    if (value.is_object()) {
        json kept = json::object();
        for (auto& [key, member] : value.items()) {
            std::string lower = key;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (!withheld.contains(lower)) kept[key] = shared(member);
        }
        return kept;
    }
    if (value.is_array()) {
        for (auto& element : value) element = shared(element);
    }
    return value;
}

struct DemoWork {
    std::string id;
    std::string itemID;  // the film or series the summary lists
    std::string body;
    std::string digest;
};

}  // namespace

void offerDemoCatalog(FakeCatalogOffer& offer, FakePortal& portal, const DemoCatalogServer& server) {
    std::map<std::string, std::string> libraryNames;
    json libraries = json::array();
    std::vector<std::string> roots;
    for (const json& view : server.views) {
        libraryNames[text(view, "Id")] = text(view, "Name");
        libraries.push_back(
            {{"id", text(view, "Id")}, {"name", text(view, "Name")}, {"collectionType", text(view, "CollectionType")}});
        roots.push_back(text(view, "Id"));
    }
    std::sort(roots.begin(), roots.end());

    // A work per film or series of a library; a series' seasons with their episodes in order.
    std::vector<DemoWork> works;
    std::map<std::string, json> entries;
    for (const json& item : server.items) {
        const std::string type = text(item, "Type");
        const std::string library = text(item, "ParentId");
        if ((type != "Movie" && type != "Series") || !libraryNames.contains(library)) continue;
        const std::string id = text(item, "Id");
        const bool series = type == "Series";
        json seasons = json::array();
        if (series) {
            for (const json& season : server.items) {
                if (text(season, "Type") != "Season" || text(season, "SeriesId") != id) continue;
                json episodes = json::array();
                for (const json& episode : server.items)
                    if (text(episode, "Type") == "Episode" && text(episode, "SeasonId") == text(season, "Id"))
                        episodes.push_back(shared(episode));
                std::stable_sort(episodes.begin(), episodes.end(), [](const json& a, const json& b) {
                    return a.value("IndexNumber", 0) < b.value("IndexNumber", 0);
                });
                seasons.push_back({{"id", text(season, "Id")},
                                   {"name", text(season, "Name")},
                                   {"indexNumber", season.value("IndexNumber", 0)},
                                   {"episodes", std::move(episodes)}});
            }
        }
        const std::string workID = "work-" + id;
        const json directory = {{"id", workID},
                                {"kind", series ? "tv" : "movie"},
                                {"title", text(item, "Name")},
                                {"authority", "shared-directory"},
                                {"readModelVersion", 1},
                                {"displayLibraryID", library}};
        const std::string body = platform::JSONEncoder().encodeToString(
            json{{"schemaVersion", 1},
                 {"directory", directory},
                 {"relatedItems", json::array({shared(item)})},
                 {"seasons", seasons},
                 {"libraryNames", {{library, libraryNames[library]}}}});
        const std::string digest = platform::SHA256::hexDigest(body);
        works.push_back({workID, id, body, digest});

        json record = {{"schemaVersion", 1},
                       {"workID", workID},
                       {"kind", series ? "tv" : "movie"},
                       {"title", text(item, "Name")},
                       {"contentVersion", digest},
                       {"authority", "shared-directory"},
                       {"readModelVersion", 1},
                       {"displayLibraryID", library},
                       {"presentation", {{"overview", text(item, "Overview")}}}};
        if (series) {
            json numbers = json::array();
            for (const json& season : seasons) numbers.push_back(season["indexNumber"]);
            record["seasonNumbers"] = numbers;
        }
        json entry = FakeCatalogOffer::entry(id, digest, text(item, "Name"), library, shared(item));
        entry["workKey"] = workID;
        entry["directory"] = std::move(record);
        entries[id] = std::move(entry);
    }

    // The versions follow what the works say, so a demo whose films change (a later build over the
    // same home) offers a new summary and directory instead of one the app holds under the old name.
    std::vector<FixtureWork> fixtureWorks;
    std::string digests;
    for (const auto& work : works) {
        fixtureWorks.push_back({work.id, {work.itemID}, work.body});
        digests += work.digest;
    }
    const std::string version = platform::SHA256::hexDigest(digests);
    const std::string serverKey = platform::SHA256::hexDigest(server.serverID);
    {
        auto lock = offer.lock();
        offer.scope = {serverKey, roots, true};
        offer.version = "demo-" + version.substr(0, 16);
        offer.libraries = std::move(libraries);
        offer.entries = std::move(entries);
        // Two works a chunk: the installation shows its progress over a few steps.
        offer.directory = varnu::testing::makeDirectory(std::move(fixtureWorks), 2, version, serverKey);
        // VARNU_DEMO_CATALOG=refuse: the portal answers the summary with an error; =corrupt: the
        // directory's last chunk arrives with bytes its checksum does not match. For walking the
        // watch tab's catalog failures by hand.
        const char* failure = std::getenv("VARNU_DEMO_CATALOG");
        const std::string_view mode = failure ? failure : "";
        if (mode == "refuse") offer.summaryStatus = 503;
        if (mode == "corrupt" && !offer.directory->chunks.empty())
            offer.directory->chunks.back()["payload"] = "bm90IHRoZSBkaXJlY3RvcnkncyBieXRlcw==";
        // The catalog is the community server's, for the demo member's account there; a summary
        // asked for any other server or account is not offered (the app then reads that server).
        offer.offeredTo = [user = server.userID, token = server.accessToken](const json& body) {
            return body.value("userId", "") == user && body.value("accessToken", "") == token;
        };
    }
    offer.serve(portal);

    // A work's detail, as the portal prepares it for the detail page before the directory is on
    // the device: the work's body with its content version.
    auto details = std::make_shared<const std::vector<DemoWork>>(std::move(works));
    portal.onCatalogSync("summary-detail", [details](const LoopbackRequest& request) {
        const json body = json::parse(request.body, nullptr, false);
        const std::string itemID = body.is_object() ? body.value("itemId", "") : "";
        for (const auto& work : *details) {
            if (work.itemID != itemID) continue;
            json reply = json::parse(work.body);
            reply["ok"] = true;
            reply["contentVersion"] = work.digest;
            return FakePortal::json(200, reply.dump());
        }
        return FakePortal::failure(404, "作品不存在");
    });
}

}  // namespace varnu_demo_servers
