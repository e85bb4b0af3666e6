#pragma once
// The catalog the fake portal offers on its catalog-sync endpoints: the summary (entries by item
// id, the scope, a token per answer, "notModified" for the version the client holds), its pages,
// and the directory manifest and parts (whole chunks, or one work's record). Suites set what is
// offered and read what was asked under lock(); the endpoints answer on the portal's threads.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/catalog/MobileHybridScope.h"
#include "tests/support/catalog/DirectoryFixtures.h"
#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {

class FakeCatalogOffer {
public:
    // Serves "summary", "summary-page", "directory-manifest", "directory-chunk" and
    // "directory-delta" on `portal` (which must stop before the offer goes: declare the offer
    // first).
    void serve(FakePortal& portal);

    // A summary entry: the item (its "Id", "Name" and "Type", with `itemFields` added) in its library.
    static platform::JSON entry(const std::string& id, const std::string& digest, const std::string& name,
                                const std::string& libraryID,
                                const platform::JSON& itemFields = platform::JSON::object());

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // --- What is offered (under lock()) ---------------------------------------------------------
    MobileHybridScope scope;  // the summary's server key and roots
    std::string version = "v1";
    platform::JSON libraries = platform::JSON::array();
    std::map<std::string, platform::JSON> entries;  // item id -> entry; the summary lists them in id order
    bool available = true;
    // Whom the summary is offered to (it reads the request's body); none: every request. A request
    // it turns down is answered as unavailable. Called under the lock.
    std::function<bool(const platform::JSON&)> offeredTo;
    bool updating = false;
    int summaryStatus = 200;                    // 0: the connection closes without an answer
    std::string refusal = "目录暂不可用";       // the message of a summary answered with an error
    std::string fixedToken;                     // every summary's token; empty: "tok-1", "tok-2", ...
    std::optional<DirectoryFixture> directory;  // none: the manifest is answered 404
    // Runs, without the lock, before the chunk at this index of the manifest is answered.
    std::function<void(std::size_t)> beforeChunk;

    // --- What was asked (under lock()) ----------------------------------------------------------
    int tokens = 0;
    std::vector<platform::JSON> summaryBodies;
    std::vector<std::vector<std::string>> pages;
    std::vector<platform::JSON> directoryBodies;

private:
    LoopbackResponse summary(const LoopbackRequest& request);
    LoopbackResponse page(const LoopbackRequest& request);
    LoopbackResponse manifest(const LoopbackRequest& request);
    LoopbackResponse part(const LoopbackRequest& request);

    std::mutex mutex_;
};

}  // namespace varnu::testing
