/*
 * Moves a packet's timestamps forward just far enough to be writable, remembering for each stream
 * the decode time it last handed out.
 */
#include "HalvexEngine/remux/produce/OutputTimestampSanitizer.h"

#include <algorithm>

#include "HalvexEngine/ffmpeg/MediaTimestamp.h"

namespace halvex {

OutputTimestampSanitizer::Timestamps OutputTimestampSanitizer::sanitize(std::int32_t streamIndex, std::int64_t pts,
                                                                        std::int64_t dts) {
    if (!isSetTimestamp(dts)) return {pts, dts};
    auto [slot, inserted] = lastDtsByStream.try_emplace(streamIndex, dts);
    if (!inserted) {
        // With 100 recorded, a dts of 98 becomes 101, and a pts of 99 is then raised to 101 below.
        if (slot->second >= dts) dts = slot->second + 1;
        slot->second = dts;
    }
    return {std::max(pts, dts), dts};
}

}  // namespace halvex
