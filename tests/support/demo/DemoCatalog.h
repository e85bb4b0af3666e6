#pragma once
// The catalog the demo's portal offers on its catalog-sync endpoint for the demo's Emby server: a
// summary of the server's own films and series (the same items, ids and libraries the server
// lists, without the member's own marks), a directory of one work per film or series in a few
// gzip chunks, and each work's detail, so the watch tab of a member who connects the demo's Emby
// server reads the catalog, installs its directory and opens works from it, and what it plays is
// what the server serves.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/support/catalog/FakeCatalogOffer.h"
#include "tests/support/portal/FakePortal.h"

namespace varnu_demo_servers {

struct DemoCatalogServer {
    std::string serverID;               // as the server's public information names it
    std::string userID, accessToken;    // the demo member's account there: the one the catalog is for
    nlohmann::json views;               // the server's views: {"Id", "Name", "CollectionType"}
    std::vector<nlohmann::json> items;  // every item the server lists (films, series, seasons, episodes)
};

// Fills `offer` from `server` and serves it, with the works' details, on `portal` (which must stop
// before the offer goes).
void offerDemoCatalog(varnu::testing::FakeCatalogOffer& offer, varnu::testing::FakePortal& portal,
                      const DemoCatalogServer& server);

}  // namespace varnu_demo_servers
