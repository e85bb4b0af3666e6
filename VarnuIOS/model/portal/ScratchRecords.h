#pragma once
// The scratch card's wire records: the member's state (the per-cell cost, the idle limit and the
// current or last card), one card of nine cells and the result of every scratch call. Plain
// values with equality over every field. decodeScratchSnapshot() is the strict typed decoder of
// the "scratch" object: a missing key or a value of the wrong JSON type is a DecodingError; the
// game's own shape checks (positions, statuses, ranges) belong to the portal call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct ScratchCell {
    int position = 0;  // 1...9; the cell's identity
    bool opened = false;
    std::optional<std::int64_t> prize;
    std::optional<std::int64_t> net;
    bool operator==(const ScratchCell&) const = default;
};

struct ScratchCard {
    std::int64_t id = 0;
    std::string status;    // "open", "completed" or "abandoned"
    double expiresAt = 0;  // ms since 1970 when the open card ends for inactivity
    std::vector<ScratchCell> cells;

    int unopenedCount() const;
    int openedCount() const;
    // The sum of `net` over the opened cells (a missing net counts 0), held at the 64-bit limits
    // instead of overflowing.
    std::int64_t openedNet() const;
    bool operator==(const ScratchCard&) const = default;
};

struct ScratchSnapshot {
    std::int64_t cost = 0;  // silver coins per cell scratched open
    int idleSeconds = 0;
    std::optional<ScratchCard> card;
    bool operator==(const ScratchSnapshot&) const = default;
};

struct ScratchResponse {
    ScratchSnapshot snapshot;
    std::optional<std::string> notice;
    bool operator==(const ScratchResponse&) const = default;
};

// Throws platform::DecodingError (keyNotFound, typeMismatch, valueNotFound) naming the key's path.
ScratchSnapshot decodeScratchSnapshot(const platform::JSON& object);

}  // namespace varnu
