#pragma once
// SiteCategoryOrderStore: the member's own order of the site's categories, kept in the settings
// under `key` as an array of category ids in display order, and applied to the categories of every
// list page: known ids first in the saved order, then the others by name. A stored value of another
// shape (not an array, or an element that is not a whole number) counts as no saved order. A value
// used on the main thread; the settings store is thread-safe.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VarnuIOS/site/SiteResourceCategory.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class SiteCategoryOrderStore {
public:
    // `defaults`: null is the standard settings store.
    explicit SiteCategoryOrderStore(std::string key, platform::UserDefaults* defaults = nullptr);

    const std::string& key() const { return key_; }

    // The categories in the saved order (a stable sort by `precedes`).
    std::vector<SiteResourceCategory> sorted(std::vector<SiteResourceCategory> categories) const;
    // Saves the ids of `categories`, in order, replacing the previous order.
    void save(const std::vector<SiteResourceCategory>& categories) const;
    // With saved positions: by position (an id without one after every id with one); equal or
    // missing positions, and no saved order at all: by name (Unicode scalars of the canonically
    // composed names; no locale, no case folding).
    static bool precedes(const SiteResourceCategory& a, const SiteResourceCategory& b,
                         const std::map<std::int64_t, std::int64_t>& order);

private:
    std::string key_;
    platform::UserDefaults* defaults_;
};

}  // namespace varnu
