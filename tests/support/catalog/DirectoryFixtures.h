#pragma once
// Catalog directories made for tests and benchmarks: work bodies in the shape the directory reads,
// gzip chunk documents, a manifest that lists them, and the install sequence of the sync flow
// (decode and validate the manifest, find the missing works, decode and store the chunks that carry
// them, activate), so suites and benchmarks install exactly what the app would.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/catalog/MobileDirectoryRecord.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace varnu {
class MobileDirectoryDatabase;
}

namespace varnu::testing {

// 64 lower-case hex characters: a server key and a version the fixtures use.
std::string fixtureServerKey();
std::string fixtureVersion(std::string_view seed);

// A work body: {"schemaVersion":1,"directory":{"id","title"},"relatedItems":[{"Id":first item}],
// "seasons":[{"episodes":[{"Id":other items}...]}],"overview":<padding>}.
std::string workBody(const std::string& workID, const std::vector<std::string>& itemIDs, const std::string& title = "作品",
                     std::size_t paddingBytes = 0);

struct FixtureWork {
    std::string id;
    std::vector<std::string> itemIDs;
    std::string body;  // workBody(...) unless a test writes its own
};

// `count` works "w<i>" with items "w<i>-a" and "w<i>-b" and bodies padded by `paddingBytes`.
std::vector<FixtureWork> numberedWorks(std::size_t count, std::size_t paddingBytes = 0, const std::string& title = "作品");

platform::Data gzip(std::string_view text);
MobileDirectoryRecord recordFor(const FixtureWork& work);
// A single-form chunk document of the records: gzip of {"schemaVersion":1,"records":[...]} in
// base64 with its digest and size.
platform::JSON chunkDocument(const std::vector<MobileDirectoryRecord>& records);

struct DirectoryFixture {
    std::string serverKey;
    std::string version;
    std::vector<FixtureWork> works;
    platform::JSON manifest;              // the manifest document
    std::vector<platform::JSON> chunks;   // chunk documents, in manifest order
    std::unordered_set<std::string> knownItemIDs;  // what the summary would know: every item id
    std::unordered_map<std::string, std::string> digests() const;  // work id -> digest
};

// A directory of `works` in chunks of `worksPerChunk` works.
DirectoryFixture makeDirectory(std::vector<FixtureWork> works, std::size_t worksPerChunk, std::string version = fixtureVersion("v1"),
                               std::string serverKey = fixtureServerKey());

// The sync flow's install sequence on `database` for a session already opened for the scope;
// `afterEachStep` (when given) runs after each stored chunk and after the activation.
platform::Task<void> installDirectory(MobileDirectoryDatabase& database, EmbySession session,
                                      const DirectoryFixture& fixture, std::vector<std::string> rootIDs,
                                      std::function<void()> afterEachStep = {});

}  // namespace varnu::testing
