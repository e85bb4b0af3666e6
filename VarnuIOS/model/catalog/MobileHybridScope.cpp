/*
 * Compares a proved scope with a catalog's server key and roots, and converts it to and from its
 * stored form. Decoding takes all three members or yields nothing.
 */
#include "VarnuIOS/model/catalog/MobileHybridScope.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace varnu {

using platform::JSON;

bool MobileHybridScope::covers(const std::string& otherServerKey, std::vector<std::string> otherRootIDs) const {
    if (!unrestricted || serverKey != otherServerKey) return false;
    std::vector<std::string> mine = rootIDs;
    std::sort(mine.begin(), mine.end());
    // Both lists are sorted as copies, so neither the scope nor the caller's list is reordered.
    // Duplicates still count: a, b matches b, a but not a, a, b.
    std::sort(otherRootIDs.begin(), otherRootIDs.end());
    return mine == otherRootIDs;
}

JSON MobileHybridScope::toJSON() const { return {{"serverKey", serverKey}, {"rootIDs", rootIDs}, {"unrestricted", unrestricted}}; }

std::optional<MobileHybridScope> MobileHybridScope::fromJSON(const JSON& object) {
    if (!object.is_object()) return std::nullopt;
    auto key = object.find("serverKey");
    auto roots = object.find("rootIDs");
    auto unrestricted = object.find("unrestricted");
    if (key == object.end() || !key->is_string()) return std::nullopt;
    if (roots == object.end() || !roots->is_array()) return std::nullopt;
    if (unrestricted == object.end() || !unrestricted->is_boolean()) return std::nullopt;
    MobileHybridScope scope;
    scope.serverKey = key->get<std::string>();
    for (const auto& root : *roots) {
        // One root that is not text rejects the whole scope; skipping it would leave a shorter
        // list that covers() could match against different roots.
        if (!root.is_string()) return std::nullopt;
        scope.rootIDs.push_back(root.get<std::string>());
    }
    scope.unrestricted = unrestricted->get<bool>();
    return scope;
}

}  // namespace varnu
