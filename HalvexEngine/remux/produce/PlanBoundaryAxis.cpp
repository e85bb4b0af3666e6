/*
 * Picks the timestamp for comparing a packet with the plan, and matches whole names, not
 * substrings, in a demuxer's format list.
 */
#include "HalvexEngine/remux/produce/PlanBoundaryAxis.h"

#include "HalvexEngine/ffmpeg/MediaTimestamp.h"

namespace halvex {

std::int64_t boundaryTimestamp(PlanBoundaryAxis axis, std::int64_t dts, std::int64_t pts) {
    if (axis == PlanBoundaryAxis::presentation) return isSetTimestamp(pts) ? pts : dts;
    return isSetTimestamp(dts) ? dts : pts;
}

bool isMatroskaFamily(std::optional<std::string_view> formatName) {
    if (!formatName) return false;
    std::string_view rest = *formatName;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto piece = rest.substr(0, comma);
        if (piece == "matroska" || piece == "webm") return true;
        if (comma == std::string_view::npos) break;
        // For "mov,webm" the first piece is "mov"; dropping four characters, comma included,
        // leaves "webm" for the next round.
        rest.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace halvex
