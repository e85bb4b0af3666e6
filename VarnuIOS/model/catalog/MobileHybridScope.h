#pragma once
// MobileHybridScope: what the member's Emby account may see of the catalog, proved from the Emby
// server itself: the catalog's key of the server (the lower-case hexadecimal SHA-256 of the
// server's id), the library roots the member sees, and whether the account's policy leaves the
// catalog unrestricted. Kept in the hybrid catalog state and in the stored scope proof (JSON keys
// "serverKey", "rootIDs", "unrestricted", all required). A plain value; any thread.
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct MobileHybridScope {
    std::string serverKey;
    std::vector<std::string> rootIDs;
    bool unrestricted = false;

    bool operator==(const MobileHybridScope&) const = default;

    // Whether the scope may stand for a catalog of that server key and those roots: false unless
    // unrestricted; then the same key and the same roots once both lists are sorted.
    bool covers(const std::string& otherServerKey, std::vector<std::string> otherRootIDs) const;

    platform::JSON toJSON() const;
    static std::optional<MobileHybridScope> fromJSON(const platform::JSON& object);
};

}  // namespace varnu
