#pragma once
// One settled round of a game as a ready-made display record: title, summary and detail lines
// composed in Chinese from the portal's history entry. A value record; any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"

namespace varnu {

struct PortalGameHistoryEntry {
    std::string id;
    std::string title;
    std::string summary;
    std::vector<std::string> details;
    bool participated = false;

    // Reads a history object at its position in the list. Amounts are written with the digit
    // grouping of `locale` (the device's current locale by default).
    static PortalGameHistoryEntry fromJSON(const platform::JSON& object, std::int64_t index, PortalGameKind kind,
                                           const std::string& locale = platform::currentLocaleIdentifier());
    bool operator==(const PortalGameHistoryEntry&) const = default;
};

// One player's line of a settled round (an entry of the round's "players", or of its
// settlement's "results" when `detailed` is false).
std::string gameHistoryPlayerLine(const platform::JSON& entry, PortalGameKind kind, bool detailed,
                                  const std::string& locale = platform::currentLocaleIdentifier());

}  // namespace varnu
