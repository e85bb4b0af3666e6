#pragma once
// What a later HTTP byte source of the same source takes over from an earlier one (a remux
// session that reopens its source after a wedged read): the version it read, its size, and where a
// connection last stopped short of that size without being asked to. The new reader then sends the
// same If-Range, fails on another version at once, and needs no second look at a place where the
// origin's bytes already stopped once. A value; any thread.
#include <cstdint>
#include <optional>

#include "HalvexEngine/io/SourceValidator.h"

namespace halvex {

struct SourceContinuity {
    std::optional<SourceValidator> validator;
    std::int64_t size = -1;              // -1: unknown
    std::int64_t lastEndingOffset = -1;  // -1: no connection stopped short

    bool operator==(const SourceContinuity&) const = default;
};

}  // namespace halvex
