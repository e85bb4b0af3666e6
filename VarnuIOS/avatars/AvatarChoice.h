#pragma once
// One avatar of the portal's generated library: "v1-bottts-<1…32>" and the https address of its
// picture on the portal's own host and port. A value record.
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"

namespace varnu {

struct AvatarChoice {
    std::string id;
    platform::URL url;

    // An entry of the library reply, or none when its id or address does not qualify (another
    // host, port or scheme than https on the portal's own origin is refused).
    static std::optional<AvatarChoice> fromJSON(const platform::JSON& object, const platform::URL& baseURL);
    bool operator==(const AvatarChoice&) const = default;
};

}  // namespace varnu
