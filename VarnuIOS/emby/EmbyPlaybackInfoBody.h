#pragma once
// The PlaybackInfo request bodies and device profiles the app sends before every Emby playback:
// the default body with the profile "varnu-ios-halvex-v2" (direct play of the native containers,
// HLS transcoding in MPEG-TS segments, vtt and srt as external subtitles), and the direct-play-only
// body with the profile "varnu-ios-halvex-v1" used for single Matroska files. Pure builders; any
// thread. The shared transcoding list is made once per process.
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace varnu {

// The v2 body: "Id", "UserId", "IsPlayback", "AutoOpenLiveStream", "EnableDirectPlay" (the negation
// of `disableDirectPlay`), "EnableDirectStream", "EnableTranscoding", "AllowVideoStreamCopy",
// "AllowAudioStreamCopy", "MaxStreamingBitrate" 200000000, "DirectPlayProtocols" ["Http"] and the
// v2 "DeviceProfile".
platform::JSON playbackInfoBody(std::string_view itemID, std::string_view userID, bool disableDirectPlay);
// The v2 device profile "varnu-ios-halvex-v2" (name "Varnu iOS HalvexEngine").
platform::JSON playbackDeviceProfile();
// The two direct-play profiles of v2 (video containers without Matroska, then audio).
platform::JSON directPlayProfiles();
// The two HLS transcoding profiles (video, audio), made once per process.
const platform::JSON& hlsTranscodingProfile();

// The direct-play-only body with the profile "varnu-ios-halvex-v1" (Matroska only, no streaming
// or transcoding).
platform::JSON directPlaybackInfoBody(std::string_view itemID, std::string_view userID);

}  // namespace varnu
