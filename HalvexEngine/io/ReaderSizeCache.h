#pragma once
// A small memory of source sizes by URL (absolute string), the 8 most recent: the HTTP byte source
// records every size it learns and falls back on it when a later size probe of the same URL comes
// back empty, so the source stays seekable. One shared instance for the process (a test gives its
// readers one of their own, so a size an earlier test's origin had at the same loopback address is
// not taken for this one's). Thread-safe.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Foundation/URL.h"

namespace halvex {

class ReaderSizeCache {
public:
    // Made on first use, never destroyed.
    static const std::shared_ptr<ReaderSizeCache>& shared();

    // Sizes below 1 are ignored; a new key beyond 8 evicts the least recent.
    void remember(std::int64_t size, const platform::URL& url);
    // The stored size, marking it most recent.
    std::optional<std::int64_t> size(const platform::URL& url);
    // Forgets everything (tests of readers that only the shared memory reaches).
    void removeAllForTesting();

private:
    void touchLocked(const std::string& key);

    std::mutex lock_;
    std::map<std::string, std::int64_t> sizes_;
    std::deque<std::string> recency_;  // oldest first
};

}  // namespace halvex
