#pragma once
// What libavformat may open by itself for a source (a container or manifest names other addresses):
// the remote set for http(s) (and for anything a remote container names, such as an HLS segment),
// "file" alone for local paths; a scheme outside these tables is refused by the whitelist ("file"
// does not match it). A custom byte source supplies every byte itself: nothing it names may be
// opened (`kNoFFmpegProtocols`).
#include <algorithm>
#include <cctype>
#include <string>

#include "Platform/Foundation/URL.h"

namespace halvex {

inline constexpr const char* kRemoteFFmpegProtocols = "http,https,tcp,tls,crypto";
inline constexpr const char* kNoFFmpegProtocols = "none";

inline std::string ffmpegProtocolWhitelist(const platform::URL& url) {
    std::string scheme = url.scheme().value_or("");
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "http" || scheme == "https") return kRemoteFFmpegProtocols;
    if (scheme == "rtsp" || scheme == "rtsps") return "rtsp,rtsps,rtp,udp,tcp,tls";
    if (scheme == "rtmp" || scheme == "rtmps") return "rtmp,rtmps,tcp,tls";
    if (scheme == "rtp") return "rtp,udp";
    if (scheme == "udp") return "udp";
    return "file";
}

}  // namespace halvex
