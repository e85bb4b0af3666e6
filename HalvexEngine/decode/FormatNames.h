#pragma once
// FFmpeg names an input format that serves several container types by a comma-separated list
// ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm"); these helpers ask such a list.
#include <string_view>

namespace halvex {

// True when one of the comma-separated names equals `name` exactly.
inline bool formatNameListContains(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (list.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace halvex
