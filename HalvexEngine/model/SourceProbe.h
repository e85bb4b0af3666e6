#pragma once
// What a source holds, as a probe describes it to the app: duration, the best video stream's format
// and size, Dolby Vision and HDR10+ signalling, the audio and subtitle tracks, title metadata and
// whether it is live. Plain value without equality.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/model/MediaMetadata.h"
#include "HalvexEngine/model/TrackInfo.h"
#include "HalvexEngine/model/VideoFormat.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

struct SourceProbe {
    // The URL a probe of an app-supplied byte source reports.
    static constexpr std::string_view customSourceURL = "halvex-custom://source";

    platform::URL url;
    double durationSeconds = 0;  // 0 or less: unknown
    VideoFormat videoFormat = VideoFormat::sdr;
    std::int32_t videoCodecID = 0;
    std::optional<std::string> videoCodecName;
    std::int32_t videoWidth = 0;
    std::int32_t videoHeight = 0;
    std::optional<double> videoFrameRate;
    bool isDolbyVision = false;
    std::optional<long> dvProfile;
    bool carriesHDR10PlusMetadata = false;
    std::vector<TrackInfo> audioTracks;
    std::vector<TrackInfo> subtitleTracks;
    MediaMetadata metadata;
    bool isLive = false;

    // No duration (0 or less) and a scheme, lower-cased, of http, https, udp, rtp or rtsp.
    static bool isLiveSource(const platform::URL& url, double durationSeconds);
};

}  // namespace halvex
