#pragma once
// SiteTorrentField: one labelled fact of a detail page ("大小", "类型", ...). Identified by `label`
// (two fields may share one). A plain value.
#include <string>

namespace varnu {

struct SiteTorrentField {
    std::string label;  // the site's label
    std::string value;  // the text after the label

    bool operator==(const SiteTorrentField&) const = default;
};

}  // namespace varnu
