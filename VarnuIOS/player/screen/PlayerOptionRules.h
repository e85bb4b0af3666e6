#pragma once
// The player's pure option rules that the screen applies to its current values: the intro-end and
// credits markers among the server's chapter markers (and the two-minute window before the credits
// in which the jump button shows), the external subtitle text at a playback position, and the
// file name a picked subtitle file is shown under. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VarnuIOS/model/emby/EmbyPlaybackMarker.h"
#include "VarnuIOS/model/emby/ExternalSubtitleCue.h"

namespace varnu {

// The first marker whose lower-cased type + name holds "introend", or whose name holds "片头结束".
std::optional<EmbyPlaybackMarker> introEndMarkerOf(const std::vector<EmbyPlaybackMarker>& markers);
// The first marker whose lower-cased type + name holds "credit" or "outro", or whose name holds "片尾".
std::optional<EmbyPlaybackMarker> creditsMarkerOf(const std::vector<EmbyPlaybackMarker>& markers);
// The credits marker while the position lies in [max(0, start − 120 000), start), else none.
std::optional<EmbyPlaybackMarker> upcomingCreditsMarkerOf(const std::vector<EmbyPlaybackMarker>& markers,
                                                          std::int64_t positionMilliseconds);
// Whether the skip-intro button shows: an intro end after the position.
bool showsSkipIntro(const std::vector<EmbyPlaybackMarker>& markers, std::int64_t positionMilliseconds);

// The text of the first cue holding position − delay (both ends included), "" when none does.
std::string externalSubtitleTextAt(const std::vector<ExternalSubtitleCue>& cues, std::int64_t positionMilliseconds,
                                   std::int64_t subtitleDelayMilliseconds);

// The largest subtitle file the player reads (a picked file is read whole).
inline constexpr std::size_t maximumExternalSubtitleBytes = 8u << 20;
// The last path component of what the browser names the picked file, without control characters
// and at most 120 characters; "字幕文件" when nothing is left.
std::string externalSubtitleDisplayName(std::string_view pickedName);

}  // namespace varnu
