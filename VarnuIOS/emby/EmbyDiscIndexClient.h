#pragma once
// EmbyDiscIndexClient: the client object of the disc-index service that the Emby model holds: its
// own URL session (4 s request and resource time-outs, never waiting for connectivity), the
// service address and a cache of known disc indexes. No operation sends a request and nothing
// fills the cache; every playback source leaves its disc index absent. A serial-executor object.
//
// The service address is a deployment setting (plain HTTP, port 9876): the CMake cache variable
// VARNU_EMBY_DISC_INDEX_URL gives the default, the environment variable of the same name
// overrides it; a value that is no http address with a host falls back to the default.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/emby/EmbyDiscIndex.h"

namespace platform {
class URLSession;
}

namespace varnu {

class EmbyDiscIndexClient {
public:
    struct CacheKey {
        std::string userID;
        std::string itemID;
        std::string mediaSourceID;
        bool operator==(const CacheKey&) const = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const noexcept;
    };
    struct CachedValue {
        EmbyDiscIndex index;
        std::chrono::system_clock::time_point savedAt;
    };

    // The process-wide service address (read once on first use).
    static const platform::URL& defaultServiceURL();

    explicit EmbyDiscIndexClient(platform::URL baseURL = defaultServiceURL());
    ~EmbyDiscIndexClient();

    const platform::URL& baseURL() const { return baseURL_; }
    std::size_t cachedCount() const { return cache_.size(); }

private:
    std::shared_ptr<platform::URLSession> session_;
    platform::URL baseURL_;
    std::unordered_map<CacheKey, CachedValue, CacheKeyHash> cache_;
    platform::SerialExecutor executor_{"varnu.emby-disc-index"};
};

}  // namespace varnu
