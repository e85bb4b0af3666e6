/*
 * Decides from the duration and the URL scheme alone whether a source counts as live, so an http
 * file of unknown duration does too.
 */
#include "HalvexEngine/model/SourceProbe.h"

namespace halvex {

bool SourceProbe::isLiveSource(const platform::URL& url, double durationSeconds) {
    if (durationSeconds > 0) return false;
    if (!url.scheme()) return false;
    std::string scheme = *url.scheme();
    for (auto& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return scheme == "http" || scheme == "https" || scheme == "udp" || scheme == "rtp" || scheme == "rtsp";
}

}  // namespace halvex
