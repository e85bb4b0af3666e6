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
    // Made on first use, never destroyed. Readers copy it when they are made.
    static std::shared_ptr<ReaderSizeCache> shared();
    // Puts a memory of its own in the shared one's place for the readers made from now on and
    // returns the one it replaces (readers made before keep theirs): a test of a suite whose
    // readers the engine makes starts with nothing an earlier test taught them.
    static std::shared_ptr<ReaderSizeCache> replaceSharedForTesting(std::shared_ptr<ReaderSizeCache> replacement);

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
