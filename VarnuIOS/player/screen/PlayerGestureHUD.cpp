/*
 * Formats a millisecond count as clock text, adding an hours field from one hour up: 3,599,999
 * gives 59:59 and 3,600,000 gives 01:00:00.
 */
#include "VarnuIOS/player/screen/PlayerGestureHUD.h"

#include <cstdio>

namespace varnu {

std::string playbackTimeText(std::int64_t milliseconds) {
    // Negative input shows as 00:00.
    const long long seconds = milliseconds >= -999 ? static_cast<long long>(milliseconds / 1000) : 0;
    char text[48];
    if (milliseconds > 3'599'999) {
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%02lld:%02lld", seconds / 60, seconds % 60);
    }
    return text;
}

}  // namespace varnu
