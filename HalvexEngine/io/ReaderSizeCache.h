#pragma once
// A small process-wide memory of source sizes by URL (absolute string), the 8 most recent: the
// HTTP byte source records every size it learns and falls back on it when a later size probe of
// the same URL comes back empty, so the source stays seekable. Thread-safe.
#include <cstdint>
#include <optional>

#include "Platform/Foundation/URL.h"

namespace halvex {

class ReaderSizeCache {
public:
    // Sizes below 1 are ignored; a new key beyond 8 evicts the least recent.
    static void remember(std::int64_t size, const platform::URL& url);
    // The stored size, marking it most recent.
    static std::optional<std::int64_t> size(const platform::URL& url);
    // Forgets everything (tests).
    static void removeAllForTesting();

    ReaderSizeCache() = delete;
};

}  // namespace halvex
