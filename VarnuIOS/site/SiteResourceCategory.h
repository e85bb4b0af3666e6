#pragma once
// SiteResourceCategory: one entry of the site's category filter. Identified by `id`. A plain value.
#include <cstdint>
#include <string>

namespace varnu {

struct SiteResourceCategory {
    std::int64_t id = 0;  // the value of the list page's "cat" query item
    std::string name;     // display name

    bool operator==(const SiteResourceCategory&) const = default;
};

}  // namespace varnu
