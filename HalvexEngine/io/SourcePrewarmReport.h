#pragma once
// What a prewarm request returns: how many bytes are now held for the URL, the source's length as
// the head response announced it, or the reason nothing was kept. A public value record.
#include <cstdint>
#include <optional>
#include <string>

namespace halvex {

struct SourcePrewarmReport {
    std::int64_t retainedBytes = 0;  // head plus tail; 0 when declined
    std::optional<std::int64_t> contentLength;
    std::optional<std::string> declined;  // the reason; absent on success

    bool isWarm() const { return retainedBytes > 0; }
    bool operator==(const SourcePrewarmReport&) const = default;
};

}  // namespace halvex
