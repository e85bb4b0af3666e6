/*
 * Sorts categories by a saved list of ids, which is read from the settings again on each sort, so
 * a save takes effect with the next call. The list becomes a map from id to position, and the
 * comparison uses that map first and the names second. With 7, 3 saved, the categories 3, 5, 7
 * come out as 7, 3, 5.
 */
#include "VarnuIOS/site/SiteCategoryOrderStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/site/SiteRecordsJSON.h"
#include "VarnuIOS/site/private/TextOrder.h"

namespace varnu {

using platform::JSON;

SiteCategoryOrderStore::SiteCategoryOrderStore(std::string key, platform::UserDefaults* defaults)
    : key_(std::move(key)), defaults_(defaults ? defaults : &platform::UserDefaults::standard()) {}

bool SiteCategoryOrderStore::precedes(const SiteResourceCategory& a, const SiteResourceCategory& b,
                                      const std::map<std::int64_t, std::int64_t>& order) {
    if (!order.empty()) {
        const auto position = [&](std::int64_t id) {
            auto found = order.find(id);
            // The largest value stands for "no saved position", so two unsaved ids tie here and go
            // on to the name comparison.
            return found == order.end() ? std::numeric_limits<std::int64_t>::max() : found->second;
        };
        const auto pa = position(a.id);
        const auto pb = position(b.id);
        if (pa != pb) return pa < pb;
    }
    // Equal names must precede each other in neither direction, as the sort requires; the stable
    // sort then keeps their incoming order.
    if (a.name == b.name) return false;
    return sitetext::precedesAsPlainText(a.name, b.name);
}

std::vector<SiteResourceCategory> SiteCategoryOrderStore::sorted(std::vector<SiteResourceCategory> categories) const {
    std::map<std::int64_t, std::int64_t> order;
    if (auto stored = defaults_->arrayForKey(key_)) {
        std::int64_t position = 0;
        for (const JSON& element : *stored) {
            auto id = wholeJSONInt64(element);
            if (!id) {
                // One bad element drops the positions already read, so a half-read order is never
                // applied.
                order.clear();
                break;
            }
            // The position advances for a repeat as well: 7, 7, 3 gives 7 place 0 and 3 place 2,
            // and the gap does not affect the order.
            order.emplace(*id, position++);  // a repeated id keeps its first place
        }
    }
    std::stable_sort(categories.begin(), categories.end(),
                     [&](const SiteResourceCategory& a, const SiteResourceCategory& b) {
                         return precedes(a, b, order);
                     });
    return categories;
}

void SiteCategoryOrderStore::save(const std::vector<SiteResourceCategory>& categories) const {
    JSON ids = JSON::array();
    for (const auto& category : categories) ids.push_back(category.id);
    defaults_->setArray(key_, ids);
}

}  // namespace varnu
