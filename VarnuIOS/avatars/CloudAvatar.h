#pragma once
// The cloud state of one account's avatar: whose it is, where it comes from ("upload", "library",
// "none"), which library avatar and the revision the portal raises with every change. Read from
// the portal's "avatar" object (keys "accountId", "source", "avatarId", "revision") and stored in
// the state file (keys "accountID", "source", "avatarID", "revision"). A value record.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct CloudAvatar {
    std::int64_t accountID = 0;
    std::string source = "none";
    std::string avatarID;
    std::int64_t revision = 0;

    // The portal's form; never fails (missing or mistyped keys give the defaults above, the
    // account 0 included).
    static CloudAvatar fromPortal(const platform::JSON& avatar);
    // The state file's form; none unless all four keys are present with their types.
    static std::optional<CloudAvatar> fromStateFile(const platform::JSON& object);
    platform::JSON stateFileJSON() const;

    bool operator==(const CloudAvatar&) const = default;
};

}  // namespace varnu
