// The stored form of the external account and the server keys and labels of the multi-server
// records.
#include <nlohmann/json.hpp>

#include "VarnuIOS/model/emby/MobileEmbySource.h"
#include "VarnuIOS/model/emby/private/StoredJSON.h"

namespace varnu {

using platform::JSON;

// fromJSON requires these same five keys, so renaming one here alone would make newly stored
// accounts unreadable.
JSON MobileEmbyAccount::toJSON() const {
    return JSON{
        {"id", id.uuidString()}, {"serverID", serverID}, {"userID", userID}, {"address", address}, {"label", label}};
}

std::optional<MobileEmbyAccount> MobileEmbyAccount::fromJSON(const JSON& o) {
    auto account = stored::decode([&] {
        auto uuid = platform::UUID::fromString(stored::text(o, "id"));
        // A malformed UUID takes the same way out as a missing key: decode catches Invalid and
        // gives none.
        if (!uuid) throw stored::Invalid{};
        return MobileEmbyAccount{*uuid, stored::text(o, "serverID"), stored::text(o, "userID"),
                                 stored::text(o, "address"), stored::text(o, "label")};
    });
    return account;
}

// The fixed word cannot equal a UUID text, so the community's server never shares a key with an
// account.
std::string mobileEmbyServerKey(const std::optional<MobileEmbyAccount>& account) {
    return account ? account->id.uuidString() : std::string("varnu");
}

std::string mobileEmbyServerLabel(const std::optional<MobileEmbyAccount>& account) {
    return account ? account->label : std::string("Varnu");
}

bool isSameMobileEmbyServer(const std::optional<MobileEmbyAccount>& a, const std::optional<MobileEmbyAccount>& b) {
    // Past this line both accounts exist, so the dereferences below are valid.
    if (!a || !b) return !a && !b;
    return a->id == b->id;
}

}  // namespace varnu
