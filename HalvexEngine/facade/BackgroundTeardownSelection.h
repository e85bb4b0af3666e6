#pragma once
// What a background teardown of the video (or a rebuild) carries over to the session rebuilt at
// the current position: the subtitle session, the audio track and the disc title. Plain value.
#include <optional>

#include "HalvexEngine/model/SubtitleSessionCarryover.h"

namespace halvex {

struct BackgroundTeardownSelection {
    SubtitleSessionCarryover subtitles;
    std::optional<int> audioTrackIndex;
    std::optional<int> discTitleID;
    bool operator==(const BackgroundTeardownSelection&) const = default;
};

}  // namespace halvex
