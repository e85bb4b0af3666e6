#pragma once
// EmbyLibraryPreferences: the member's library layout on this device: library ids in display
// order and the ids of hidden libraries. Stored under "varnu.emby.library-preferences" as a data
// value holding {"order": [...], "hidden": [...]} (both keys required). A plain value.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

struct EmbyLibraryPreferences {
    static constexpr const char* defaultsKey = "varnu.emby.library-preferences";

    std::vector<std::string> order;
    std::set<std::string> hidden;

    bool operator==(const EmbyLibraryPreferences&) const = default;

    platform::JSON toJSON() const;
    static std::optional<EmbyLibraryPreferences> fromJSON(const platform::JSON& object);

    // The stored layout of `defaults` (the standard defaults when null); the default value (empty
    // order, nothing hidden) when the key is absent or its data does not decode. Never writes.
    static EmbyLibraryPreferences load(platform::UserDefaults* defaults = nullptr);
};

}  // namespace varnu
